// Turning the hub on, off and quitting it, with real child processes (the fake agent and image
// server), the real keyring, the real XDG autostart entry and hub.json in a test HOME; the
// dialogs, the folder picker and the tray answered by fakes. Suites named *Port8099 open the
// hub window, whose wait needs the hub page's port (the fake agent serves it there).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/app_menu.h"
#include "core/hub/app_paths.h"
#include "core/hub/hub_tray.h"
#include "core/hub/key.h"
#include "core/hub/signin.h"
#include "core/hub/start.h"
#include "core/hub_flows.h"
#include "core/hub_window.h"
#include "core/navigation_guard.h"
#include "eventually.h"
#include "fake_app.h"
#include "fake_services.h"
#include "hub_fakes.h"
#include "hub_shell_fakes.h"
#include "shell/linux/autostart.h"
#include "shell/linux/keychain_secret.h"
#include "spawners.h"
#include "temp_home.h"

namespace tavrin::hub {
namespace {

using namespace std::chrono_literals;
using test::FakeHubFolders;
namespace sfs = std::filesystem;

// The pairing code the tests expect. The link below carries it in lower case, and the tests expect
// the hub to hold and pass on this upper-case form.
constexpr char kIdentifier[] = "net.tavrin.test.hubflows";
constexpr char kCode[] = "QRV-AB12-CD34-EF56";
constexpr char kPairingLink[] = "tavrin-hub://pair?code=qrv-ab12-cd34-ef56";
// Control lines for the fake agent's set-up: a progress line, then one JSON line with ok and a
// configuration name, which is the output the tests treat as a good set-up.
constexpr char kGoodSetup[] = R"(setup.stdout=preparing\n{"ok":true,"orthanc_config":"cfg"}\n)";

// The pid > 0 check is needed because kill with 0 or a negative pid signals a process group.
// Without it, a missing pid file (read as 0) would count as alive. Signal 0 only checks that the
// process exists and can be signalled.
bool alive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

// An app of the hospital flavour over the fake hub programs, in a HOME of its own.
struct HubFlows : ::testing::Test {
  // Points XDG_CONFIG_HOME into the test HOME so the autostart entry lands there. It links the hub
  // resources under app/hub, where the app's resources root finds them, and gives the fake agent a
  // good set-up plus "agent.page=1".
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", (home.path() + "/.config").c_str(), 1);
    // The app's resources root is dirs.root/app, so the hub programs must appear at app/hub. The
    // symlink does this without copying the fake programs.
    sfs::create_directories(dirs.root + "/app");
    sfs::create_symlink(dirs.resources, dirs.root + "/app/hub");
    FakeHubFolders::control(dirs.agent(), {kGoodSetup, "agent.page=1"});
    app.manage(std::make_shared<AppResources>(AppResources{dirs.root + "/app"}));
    shell->identifier = kIdentifier;
    shell->flavour.product_name = "Tavrin Hospital";
    shell->version = "1.4.0";
    shell->catalogue.website_url = "https://www.tavrin.net/";
    shell->portal_origin = "https://hospital.tavrin.net";
    // Only the portal origin is allowed, and machines_hub is on, so pairing links from the portal
    // are acted on.
    shell->policy.allowed_origins = {url::parse("https://hospital.tavrin.net")->origin()};
    shell->policy.machines_hub = true;
    // Opening URLs outside the app does nothing in these tests.
    shell->opener = [](const std::string&) {};
    app.manage(shell);
    (void)keychain->remove(kHubKeyService, kHubKeyAccount);
    app.fake_services().keychain = keychain;
    app.fake_services().trays = trays;
    app.fake_services().dialogs = dialogs;
    app.fake_services().folder_picker = picker;
    // The spawner is the real Linux one, so the agent and its set-up run as real child processes.
    app.fake_services().spawner = test::linux_spawner();
    app.fake_services().port_owners = owners;
  }
  // Stops the hub before taking its tray down, then waits for every tray to go and for background
  // tasks to finish. A task still running after this could touch state the next test sets up
  // again.
  void TearDown() override {
    if (const auto h = app.try_state<Hub>()) stop_hub(*h);
    remove_hub_tray(app);
    EXPECT_TRUE(trays->wait_all_gone(10s));
    EXPECT_TRUE(app.fake_tasks().wait_idle());
    (void)keychain->remove(kHubKeyService, kHubKeyAccount);
    ::unsetenv("XDG_CONFIG_HOME");
  }

  // Keeps the Hub in the fixture and registers it with the app, so flows that look it up see the
  // same object the test checks.
  std::shared_ptr<Hub> manage_hub(Settings settings = {}) {
    hub = std::make_shared<Hub>(std::move(settings));
    app.manage(hub);
    return hub;
  }
  // Swaps the fake sign-in service for the XDG one, so registering at sign-in writes a real
  // .desktop file under the test XDG_CONFIG_HOME.
  void use_xdg_sign_in() {
    app.fake_services().sign_in = std::make_shared<platform::XdgSignInService>(
        std::string(kSignInLabel), "Tavrin Hospital machines hub", "net.tavrin.desktop.hospital");
  }
  // Sends the pairing link as a press in the top frame of a portal window, the only case that may
  // ask to turn the hub on. It then waits up to 90 s for the flow's tasks. It returns whether the
  // portal page would load the link.
  bool pair() {
    const bool loads = on_navigation(app, shell, "main", *url::parse(kPairingLink),
                                     WindowKind::Portal, Initiator::PersonInTopFrame);
    EXPECT_TRUE(app.fake_tasks().wait_idle(90s));
    return loads;
  }
  std::string hub_json_path() const {
    return home.path() + "/Library/Application Support/" + kIdentifier + "/hub.json";
  }
  std::string autostart_path() const {
    return home.path() + "/.config/autostart/" + std::string(kSignInLabel) + ".desktop";
  }
  std::string default_images() const {
    return home.path() + "/Library/Application Support/Tavrin Hospital/Hub/images";
  }
  std::string data_dir() const {
    return home.path() + "/Library/Application Support/Tavrin Hospital/Hub";
  }
  // Reads the pid the agent left in its run folder. An empty or missing file gives 0, which
  // alive() reports as not running.
  pid_t agent_pid() const {
    const std::string text = test::read_text(data_dir() + "/run/agent.pid");
    return text.empty() ? 0 : static_cast<pid_t>(std::stol(text));
  }
  std::vector<std::string> titles() {
    std::vector<std::string> out;
    for (const auto& d : dialogs->shown()) out.push_back(d.title);
    return out;
  }
  std::shared_ptr<test::FakeWindow> hub_window() {
    return std::dynamic_pointer_cast<test::FakeWindow>(app.window("machines-hub"));
  }
  // The page of the window built last has loaded, fetched while the agent held the hub port.
  void page_loaded() {
    ASSERT_TRUE(test::eventually([&] {
      const auto status = running_hub_status(*hub);
      return status && status->agent_pid == std::optional<pid_t>(agent_pid());
    }));
    owners->set_owner(agent_pid());
    const auto built = app.built_specs();
    ASSERT_FALSE(built.empty());
    const auto window = hub_window();
    ASSERT_TRUE(window);
    const platform::WindowSpec& hub_page = built.back();
    platform::NavigationRequest request;
    request.url = hub_page.url;
    request.parsed = *url::parse(hub_page.url);
    // The hub page itself must be allowed to load in its window. Otherwise the load stages below
    // would test a page that never opened.
    ASSERT_EQ(hub_page.on_navigation(*window, request), platform::NavigationVerdict::Use);
    using Stage = platform::PageLoad::Stage;
    // The stages are fed in their real order; the pending code is expected to be pushed only once
    // the page has loaded.
    for (const Stage stage : {Stage::Started, Stage::Committed, Stage::Finished})
      hub_page.on_page_load(*window, platform::PageLoad{stage, hub_page.url});
  }

  // Declared first, so it is destroyed last, after the app and fakes that may still point into
  // this HOME.
  test::TempHome home;
  FakeHubFolders dirs;
  std::shared_ptr<Shell> shell = std::make_shared<Shell>();
  std::shared_ptr<platform::Keychain> keychain =
      std::make_shared<platform::SecretServiceKeychain>();
  std::shared_ptr<Hub> hub;
  std::shared_ptr<test::FakeTrayFactory> trays = std::make_shared<test::FakeTrayFactory>();
  std::shared_ptr<test::FakePortOwners> owners = std::make_shared<test::FakePortOwners>();
  std::shared_ptr<test::FakeDialogs> dialogs = std::make_shared<test::FakeDialogs>();
  std::shared_ptr<test::FakeFolderPicker> picker = std::make_shared<test::FakeFolderPicker>();
  test::FakeApp app;
};

using HubFlowsPort8099 = HubFlows;

// Each "Choose image folder…" answer opens the picker and then asks again. A cancelled pick
// (nullopt) keeps the default, so the four questions show default, default, first and second, and
// the last pick is the one saved.
TEST_F(HubFlowsPort8099, APairingLinkTurnsTheHubOnWithTheChosenFolderAndOpensItsWindow) {
  manage_hub();
  use_xdg_sign_in();
  app.add_window("main");
  const std::string first = dirs.root + "/first images";
  // The quotes in this folder name check that hub.json escapes them and that the set-up gets the
  // name unchanged.
  const std::string second = dirs.root + "/second \"images\"";
  dialogs->answer_next(1);  // Choose image folder…
  picker->answer_next(std::nullopt);
  dialogs->answer_next(1);
  picker->answer_next(first);
  dialogs->answer_next(1);
  picker->answer_next(second);
  dialogs->answer_next(0);  // Make this PC the hub

  // The link is handled by the app, so the portal page is told not to load it.
  EXPECT_FALSE(pair());  // the portal page stays where it was

  const auto shown = dialogs->shown();
  ASSERT_EQ(shown.size(), 4u) << ::testing::PrintToString(titles());
  // The folder named in each of the four questions, in order. It follows the answers queued above:
  // the cancelled pick leaves the default in place for the second question.
  const std::string folders[] = {default_images(), default_images(), first, second};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(shown[i].title, "Make this computer the machines hub?");
    EXPECT_EQ(shown[i].level, platform::MessageDialog::Level::Info);
    EXPECT_TRUE(shown[i].parent_label.empty());
    EXPECT_EQ(shown[i].buttons, (std::vector<std::string>{"Make this PC the hub",
                                                          "Choose image folder\u2026", "Cancel"}));
    EXPECT_NE(shown[i].message.find("\u2022 keep full-quality images on this computer, in " +
                                    folders[i] + "\n\nYou can turn it off"),
              std::string::npos)
        << shown[i].message;
  }
  EXPECT_EQ(picker->titles(),
            std::vector<std::string>(3, "Where should the hub keep full-quality images?"));

  // hub.json as written, with the second pick.
  EXPECT_EQ(test::read_text(hub_json_path()),
            "{\n  \"enabled\": true,\n  \"data_dir\": null,\n  \"storage_dir\": \"" + dirs.root +
                "/second \\\"images\\\"\",\n  \"firewall\": false\n}");
  // Registered at sign-in: the autostart entry starts this program with --hub.
  const std::string entry = test::read_text(autostart_path());
  // Only the --hub flag is checked, so the entry's other fields can change without breaking this
  // test.
  EXPECT_NE(entry.find("--hub"), std::string::npos) << entry;
  // Started: the agent runs as a child, with the folder handed to its set-up.
  ASSERT_TRUE(test::eventually([&] { return alive(agent_pid()); }, 20s));
  // The fake agent records its set-up arguments, which shows the chosen folder reached the set-up
  // word for word.
  EXPECT_TRUE(FakeHubFolders::has(dirs.agent(), "setup arg " + second));
  EXPECT_EQ(trays->trays_built(), 1u);
  ASSERT_TRUE(trays->tray("machines-hub"));

  // The window, focused, and the code filled in once its page has loaded.
  ASSERT_EQ(app.built_specs().size(), 1u);
  const auto window = hub_window();
  ASSERT_TRUE(window);
  EXPECT_EQ(window->calls(), (std::vector<std::string>{"focus"}));
  // The code waits in pending_code until the page has loaded. page_loaded() then injects it as a
  // script and clears it, so it is given only once.
  EXPECT_EQ(hub->pending_code.get().code, std::optional<std::string>(kCode));
  page_loaded();
  EXPECT_EQ(window->scripts(), (std::vector<std::string>{pairing_code_script(kCode)}));
  EXPECT_FALSE(hub->pending_code.get().code);
  // Turning the hub on does not end the program.
  EXPECT_FALSE(app.exit_code());
}

TEST_F(HubFlowsPort8099, WhileTheHubIsOnALinkBringsTheOneWindowForwardWithTheNewCode) {
  // Settings are positional here: enabled, data_dir, storage_dir, firewall, in the same order as
  // hub.json. So the hub starts out turned on, and the link asks nothing.
  manage_hub(Settings{true, std::nullopt, std::nullopt, false});
  app.fake_services().sign_in = std::make_shared<test::FakeSignInService>();
  EXPECT_FALSE(pair());
  EXPECT_TRUE(dialogs->shown().empty());
  EXPECT_TRUE(hub_is_running(*hub));
  ASSERT_TRUE(hub_window());
  page_loaded();

  // A second code while the hub runs must reach the same window, not build a new one or ask again.
  const std::string next = "tavrin-hub://pair?code=QRV-ZZZZ-9999-AAAA";
  EXPECT_FALSE(on_navigation(app, shell, "main", *url::parse(next), WindowKind::Portal,
                             Initiator::PersonInTopFrame));
  ASSERT_TRUE(app.fake_tasks().wait_idle());
  EXPECT_EQ(app.built_specs().size(), 1u);
  // The page is loaded again for the new code, and the new page takes it.
  EXPECT_EQ(hub_window()->scripts(), (std::vector<std::string>{pairing_code_script(kCode)}));
  page_loaded();
  EXPECT_EQ(hub_window()->scripts(),
            (std::vector<std::string>{pairing_code_script(kCode),
                                      pairing_code_script("QRV-ZZZZ-9999-AAAA")}));
  // The tray from the first start is kept; no second one is built.
  EXPECT_EQ(trays->trays_built(), 1u);
}

// A start at launch that fails shows why in the icon, and "Open machines hub" tries again.
TEST_F(HubFlowsPort8099, AFailedStartIsTriedAgainWhenThePersonOpensTheHub) {
  manage_hub(Settings{true, std::nullopt, std::nullopt, false});
  app.fake_services().sign_in = std::make_shared<test::FakeSignInService>();
  // Moving the agent aside makes the start fail the same way a copy without the hub does. Moving
  // it back lets the retry succeed.
  const std::string agent = dirs.agent();
  sfs::rename(agent, agent + ".away");
  // At launch a failed start shows no dialog. The reason is kept in start_error and put into the
  // tray's status line.
  EXPECT_EQ(start_hub_if_enabled(app, kKeyWaitAtLaunch), StartOutcome::Failed);
  ASSERT_TRUE(trays->tray("machines-hub"));
  EXPECT_EQ(hub_status_line(running_hub_status(*hub), hub->start_error.get()),
            "Machines hub: this copy of Tavrin Hospital does not include the machines hub");
  EXPECT_TRUE(dialogs->shown().empty());

  sfs::rename(agent + ".away", agent);
  // The tray's "hub-open" entry starts the hub again before opening its window, and a good start
  // clears start_error.
  on_menu_event(app, "hub-open");
  ASSERT_TRUE(app.fake_tasks().wait_idle(90s));
  EXPECT_TRUE(hub_is_running(*hub));
  EXPECT_EQ(hub->start_error.get(), std::nullopt);
  EXPECT_EQ(trays->trays_built(), 1u);
  EXPECT_TRUE(hub_window());
}

// Links while the question is up change the code it will use; no second question comes, and
// the window gets the newest code.
TEST_F(HubFlowsPort8099, ASecondLinkWhileTheQuestionIsUpOnlyUpdatesItsCode) {
  manage_hub();
  app.fake_services().sign_in = std::make_shared<test::FakeSignInService>();
  // Holding the dialogs keeps the first question open, so the next two links arrive while it is
  // still up.
  dialogs->hold();
  const auto link = [&](const char* address) {
    EXPECT_FALSE(on_navigation(app, shell, "main", *url::parse(address), WindowKind::Portal,
                               Initiator::PersonInTopFrame));
  };
  link(kPairingLink);
  ASSERT_TRUE(dialogs->wait_shown(1));
  link("tavrin-hub://pair?code=QRV-ZZZZ-9999-AAAA");
  link("tavrin-hub://pair?code=QRV-YYYY-8888-BBBB");
  // The answer is queued before release, so the held question takes "Make this PC the hub".
  dialogs->answer_next(0);
  dialogs->release();
  ASSERT_TRUE(app.fake_tasks().wait_idle(90s));
  EXPECT_EQ(titles(), (std::vector<std::string>{"Make this computer the machines hub?"}));
  ASSERT_TRUE(hub_window());
  page_loaded();
  // Only the newest code is injected; the two earlier ones were overwritten while the question
  // waited.
  EXPECT_EQ(hub_window()->scripts(),
            (std::vector<std::string>{pairing_code_script("QRV-YYYY-8888-BBBB")}));
  // The question is gone: the next link while the hub is on goes to the window.
  link("tavrin-hub://pair?code=QRV-XXXX-7777-CCCC");
  ASSERT_TRUE(app.fake_tasks().wait_idle());
  // Still only the one question: once the hub is on, a link goes straight to the window.
  EXPECT_EQ(dialogs->shown().size(), 1u);
  page_loaded();
  EXPECT_EQ(hub_window()->scripts().back(), pairing_code_script("QRV-XXXX-7777-CCCC"));
}

// A link from a frame, from a timer or script, or in another kind of window: no question.
TEST_F(HubFlows, OnlyAPressInTheTopFrameOfAPortalWindowAsksToTurnOn) {
  manage_hub();
  // Each case is either not a person's press in the top frame or not in a portal window, so none
  // may ask to turn the hub on.
  const struct {
    WindowKind kind;
    Initiator who;
  } refused[] = {{WindowKind::Portal, Initiator::Page},
                 {WindowKind::Portal, Initiator::Person},
                 {WindowKind::Document, Initiator::PersonInTopFrame},
                 {WindowKind::HubWindow, Initiator::PersonInTopFrame}};
  for (const auto& r : refused)
    EXPECT_FALSE(on_navigation(app, shell, "main", *url::parse(kPairingLink), r.kind, r.who));
  ASSERT_TRUE(app.fake_tasks().wait_idle());
  EXPECT_TRUE(dialogs->shown().empty());
}

TEST_F(HubFlowsPort8099, AFailedRegistrationIsTheOnlyNoteAndTheHubStillRuns) {
  manage_hub();
  auto sign_in = std::make_shared<test::FakeSignInService>();
  // Registering at sign-in fails, but the hub still starts. The failure appears only as a warning
  // note after the question, with no buttons.
  sign_in->fail_register("the session refused it");
  app.fake_services().sign_in = sign_in;
  dialogs->answer_next(0);
  EXPECT_FALSE(pair());
  ASSERT_EQ(titles(), (std::vector<std::string>{"Make this computer the machines hub?",
                                                "The machines hub is running, with a note"}));
  const auto note = dialogs->shown()[1];
  EXPECT_EQ(note.message,
            "The desktop did not register the hub at sign-in: the session refused it");
  EXPECT_EQ(note.level, platform::MessageDialog::Level::Warning);
  EXPECT_TRUE(note.buttons.empty());
  EXPECT_TRUE(hub_is_running(*hub));
  EXPECT_TRUE(trays->tray("machines-hub"));
  EXPECT_TRUE(hub_window());
}

TEST_F(HubFlows, CancelOrClosingTheQuestionChangesNothing) {
  manage_hub();
  use_xdg_sign_in();
  // Button 2 is Cancel, and a nullopt answer stands for closing the dialog. Both must leave no
  // hub.json, no autostart entry, no tray and no window.
  dialogs->answer_next(2);  // Cancel
  EXPECT_FALSE(pair());
  dialogs->answer_next(std::nullopt);  // closed
  EXPECT_FALSE(pair());
  EXPECT_EQ(dialogs->shown().size(), 2u);
  EXPECT_FALSE(sfs::exists(hub_json_path()));
  EXPECT_FALSE(sfs::exists(autostart_path()));
  EXPECT_FALSE(hub_settings(*hub).enabled);
  EXPECT_EQ(trays->builds(), 0);
  EXPECT_TRUE(app.built_specs().empty());
}

TEST_F(HubFlows, ACopyWithoutTheHubProgramSaysSoAndWritesNothing) {
  // Without the agent program the flow stops at a warning, before the question, and writes
  // nothing.
  sfs::remove(dirs.agent());
  manage_hub();
  use_xdg_sign_in();
  EXPECT_FALSE(pair());
  const auto shown = dialogs->shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "Machines hub not included");
  EXPECT_EQ(shown[0].level, platform::MessageDialog::Level::Warning);
  EXPECT_TRUE(shown[0].buttons.empty());
  EXPECT_EQ(shown[0].message,
            "This copy of Tavrin Hospital does not include the machines hub. Install Tavrin "
            "Hospital from www.tavrin.net and try again.\n\nতাভরিন "
            "হসপিটালের এই কপিতে মেশিন হাব নেই। www.tavrin.net থেকে "
            "তাভরিন হসপিটাল ইনস্টল করে আবার চেষ্টা করুন।");
  EXPECT_FALSE(sfs::exists(hub_json_path()));
  EXPECT_FALSE(sfs::exists(autostart_path()));
  EXPECT_FALSE(hub_settings(*hub).enabled);
}

TEST_F(HubFlows, AStartThatFailsShowsWhyAndLeavesTheHubTurnedOn) {
  // data_dir is under /proc, where no folder can be made, so the start fails after the person
  // agreed. The question still named the images folder as data_dir/images.
  manage_hub(Settings{false, std::string("/proc/no-such/hub"), std::nullopt, false});
  app.fake_services().sign_in = std::make_shared<test::FakeSignInService>();
  dialogs->answer_next(0);
  EXPECT_FALSE(pair());
  ASSERT_EQ(titles(), (std::vector<std::string>{"Make this computer the machines hub?",
                                                "The machines hub did not start"}));
  const auto failure = dialogs->shown()[1];
  EXPECT_EQ(failure.level, platform::MessageDialog::Level::Error);
  EXPECT_TRUE(failure.message.starts_with("could not make /proc/no-such/hub: ")) << failure.message;
  EXPECT_TRUE(failure.message.ends_with("\n\nমেশিন হাব চালু হয়নি।")) << failure.message;
  EXPECT_NE(dialogs->shown()[0].message.find("in /proc/no-such/hub/images\n"), std::string::npos);
  EXPECT_FALSE(hub_is_running(*hub));
  EXPECT_EQ(trays->builds(), 0);
  EXPECT_TRUE(app.built_specs().empty());
  // The settings are saved turned on before the start fails, so the hub stays on and the next
  // launch tries it again.
  EXPECT_EQ(test::read_text(hub_json_path()),
            "{\n  \"enabled\": true,\n  \"data_dir\": \"/proc/no-such/hub\",\n  \"storage_dir\": "
            "null,\n  \"firewall\": false\n}");
}

// A hub that runs as after a launch with it turned on: registered, icon up, window open.
struct RunningHub : HubFlows {
  // Sets up the state after a launch with the hub on. It writes hub.json, loads the settings the
  // way a launch would, registers at sign-in, starts the hub, builds the tray and opens the hub
  // window. It then records the agent's pid, which the stop checks use.
  void SetUp() override {
    HubFlows::SetUp();
    // agent_control is a member, filled before SetUp runs, so a subclass constructor can add
    // control lines that reach the fake agent here.
    FakeHubFolders::control(dirs.agent(), agent_control);
    write_text_file();
    manage_hub(load_hub_settings(hub_settings_folder(test::system_home(), kIdentifier)));
    use_xdg_sign_in();
    ASSERT_TRUE(register_at_sign_in(test::system_home(), "/usr/bin/tavrin-hospital", kIdentifier,
                                    app.services().sign_in.get()));
    ASSERT_TRUE(start_hub(*hub, app));
    ASSERT_TRUE(build_hub_tray(app));
    app.add_window("machines-hub");
    ASSERT_TRUE(test::eventually([&] { return alive(agent_pid()); }, 20s));
    pid = agent_pid();
  }
  // A hand-written hub.json with no data_dir key and non-default storage and firewall. The
  // turn-off test checks these values are carried over.
  void write_text_file() {
    sfs::create_directories(sfs::path(hub_json_path()).parent_path());
    test::write_text(hub_json_path(),
                     "{\"enabled\": true, \"storage_dir\": \"/srv/images\", \"firewall\": true}");
  }
  // Sends a tray menu event and waits up to 60 s for the tasks it starts, so checks after it see
  // the finished flow.
  void menu(std::string_view id) {
    on_menu_event(app, id);
    ASSERT_TRUE(app.fake_tasks().wait_idle(60s));
  }
  // Checks that nothing of the hub is left: not running, the agent process gone within 20 s, its
  // pid file removed, no tray and no hub window.
  void expect_stopped() {
    EXPECT_FALSE(hub_is_running(*hub));
    EXPECT_TRUE(test::eventually([&] { return !alive(pid); }, 20s));
    EXPECT_FALSE(sfs::exists(data_dir() + "/run/agent.pid"));
    EXPECT_FALSE(trays->tray("machines-hub"));
    EXPECT_FALSE(app.window("machines-hub"));
  }
  std::vector<std::string> agent_control = {kGoodSetup};
  pid_t pid = 0;
};

TEST_F(RunningHub, KeepItOnChangesNothingAndTurnOffUndoesEverything) {
  app.add_window("main");
  // Button 1 is "Keep it on"; answering it must leave the process, the autostart entry, the tray
  // and the window as they were.
  dialogs->answer_next(1);  // Keep it on
  menu("hub-turn-off");
  ASSERT_EQ(dialogs->shown().size(), 1u);
  const auto question = dialogs->shown()[0];
  EXPECT_EQ(question.title, "Turn off the machines hub on this computer?");
  EXPECT_EQ(question.level, platform::MessageDialog::Level::Warning);
  EXPECT_EQ(question.buttons, (std::vector<std::string>{"Turn off", "Keep it on"}));
  EXPECT_TRUE(question.message.ends_with(
      "(Machine connections).\n\nএই কম্পিউটারে মেশিন হাব বন্ধ করবেন? ছবি ও সেটিংস এই "
      "কম্পিউটারেই থাকবে।"));
  EXPECT_TRUE(hub_is_running(*hub));
  EXPECT_TRUE(alive(pid));
  EXPECT_TRUE(sfs::exists(autostart_path()));
  EXPECT_TRUE(trays->tray("machines-hub"));
  EXPECT_TRUE(app.window("machines-hub"));

  dialogs->answer_next(0);  // Turn off
  menu("hub-turn-off");
  expect_stopped();
  EXPECT_FALSE(sfs::exists(autostart_path()));
  // Off, with every other setting carried.
  EXPECT_EQ(test::read_text(hub_json_path()),
            "{\n  \"enabled\": false,\n  \"data_dir\": null,\n  \"storage_dir\": "
            "\"/srv/images\",\n  \"firewall\": true\n}");
  // The main window is still open, so turning the hub off leaves the program running. Compare
  // TurningOffAHubLaunchEndsTheProgram, which has no main window.
  EXPECT_FALSE(app.exit_code());  // the main window keeps the program
  EXPECT_TRUE(app.window("main"));
}

// An agent that holds on through its SIGTERM: the stop waits out its 6 s grace.
struct SlowToStopHub : RunningHub {
  // Runs in the constructor, before RunningHub::SetUp hands agent_control to the fake agent.
  SlowToStopHub() { agent_control.push_back("agent.ignore_term=1"); }
};

// A pairing link while the turn-off waits for the agent to stop: the turn-off still ends with
// nothing of the hub running, the hub recorded off and not started at sign-in; the link asks
// to turn the hub on, as on a PC that is not the hub.
TEST_F(SlowToStopHub, APairingLinkDuringTheTurnOffStartsNothing) {
  app.add_window("main");
  dialogs->answer_next(0);             // Turn off
  dialogs->answer_next(std::nullopt);  // the link's question, closed
  // The turn-off runs on its own task, so the link can come in while it waits for the agent.
  auto off = app.tasks().spawn([this] { turn_off_hub(app); });
  ASSERT_TRUE(
      test::eventually([&] { return FakeHubFolders::count(dirs.agent(), "agent term") > 0; }, 20s));
  EXPECT_TRUE(alive(pid));  // still stopping
  EXPECT_FALSE(on_navigation(app, shell, "main", *url::parse(kPairingLink), WindowKind::Portal,
                             Initiator::PersonInTopFrame));
  // The link's question was closed (nullopt), so it must not start the hub again. One "agent
  // start" and at most one set-up mean nothing was relaunched after the stop.
  ASSERT_TRUE(off.join());
  ASSERT_TRUE(app.fake_tasks().wait_idle(90s));
  expect_stopped();
  EXPECT_EQ(FakeHubFolders::count(dirs.agent(), "agent start"), 1);
  EXPECT_FALSE(FakeHubFolders::count(dirs.agent(), "setup start") > 1);
  EXPECT_FALSE(hub_settings(*hub).enabled);
  EXPECT_NE(test::read_text(hub_json_path()).find("\"enabled\": false"), std::string::npos);
  EXPECT_FALSE(sfs::exists(autostart_path()));
  EXPECT_EQ(titles(), (std::vector<std::string>{"Turn off the machines hub on this computer?",
                                                "Make this computer the machines hub?"}));
  EXPECT_TRUE(app.built_specs().empty());
}

using RunningHubPort8099 = RunningHub;

// Turned off while its window waits for the hub page: no window comes and the code is gone.
TEST_F(RunningHubPort8099, TurningOffCancelsTheWindowStillBeingBuilt) {
  app.add_window("main");
  // Removing the window makes open_hub_window build a new one, which waits for the hub page while
  // the turn-off runs.
  app.remove_window("machines-hub");
  open_hub_window(app, shell, std::string(kCode));
  dialogs->answer_next(0);  // Turn off
  const auto started = std::chrono::steady_clock::now();
  menu("hub-turn-off");
  expect_stopped();
  EXPECT_TRUE(app.built_specs().empty() || !app.window("machines-hub"));
  EXPECT_FALSE(hub->pending_code.get().code);
  // The build gave up its wait instead of opening later.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 25s);
  // The wait gives a late window time to open, which the next check would then catch.
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(app.window("machines-hub"));
}

// No main window is open, so turning the hub off leaves nothing and the program exits with code 0.
TEST_F(RunningHub, TurningOffAHubLaunchEndsTheProgram) {
  dialogs->answer_next(0);
  menu("hub-turn-off");
  expect_stopped();
  EXPECT_EQ(app.exit_code(), std::optional<int>(0));
}

// Quit answers no question. It stops the hub and exits, but leaves hub.json and the autostart
// entry as they were, so the hub still counts as turned on.
TEST_F(RunningHub, QuitStopsTheHubAndKeepsItTurnedOn) {
  const std::string before = test::read_text(hub_json_path());
  menu("hub-quit");
  expect_stopped();
  EXPECT_TRUE(dialogs->shown().empty());
  EXPECT_EQ(app.exit_code(), std::optional<int>(0));
  EXPECT_EQ(test::read_text(hub_json_path()), before);
  EXPECT_TRUE(sfs::exists(autostart_path()));
  // The next launch reads the hub as turned on and starts it.
  EXPECT_TRUE(load_hub_settings(hub_settings_folder(test::system_home(), kIdentifier)).enabled);
}

}  // namespace
}  // namespace tavrin::hub
