// The machines hub through the whole program: a pairing link on a PC that is not the hub yet,
// the turn-off from the tray, and a hub launch at sign-in that quits and comes back. Real GTK
// shell, real child processes (the fake agent and image server), the real autostart entry and
// hub.json in the run's HOME; dialogs and the folder panel answered through files.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/state/config.h"
#include "hub_fakes.h"
#include "program_run.h"
#include "test_portal.h"

namespace tavrin::test {
namespace {

namespace sfs = std::filesystem;
using std::chrono::seconds;

constexpr char kGoodSetup[] = R"(setup.stdout=preparing\n{"ok":true,"orthanc_config":"cfg"}\n)";
const std::string kPortalPage = "https://hospital.tavrin.net/";

// The program's resources folder with the fake hub programs in its `hub` folder.
struct HubResources {
  explicit HubResources(bool page) {
    sfs::create_directories(app());
    sfs::create_symlink(dirs.resources, app() + "/hub");
    if (page) {
      FakeHubFolders::control(dirs.agent(), {kGoodSetup, "agent.page=1"});
    } else {
      FakeHubFolders::control(dirs.agent(), {kGoodSetup});
    }
  }
  std::string app() const { return dirs.root + "/app"; }
  FakeHubFolders dirs;
};

sfs::path settings_folder(const sfs::path& home) {
  return home / "Library" / "Application Support" / std::string(kBuildIdentity.identifier);
}
sfs::path hub_json(const sfs::path& home) { return settings_folder(home) / "hub.json"; }
sfs::path autostart(const sfs::path& home) {
  return home / ".config" / "autostart" / "net.tavrin.desktop.hospital.hub.desktop";
}
sfs::path agent_pid_file(const sfs::path& home) {
  return home / "Library" / "Application Support" / "Tavrin Hospital" / "Hub" / "run" / "agent.pid";
}
pid_t agent_pid(const sfs::path& home) {
  const std::string text = read_file(agent_pid_file(home).string());
  return text.empty() ? 0 : static_cast<pid_t>(std::stol(text));
}
bool alive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

std::string hub_json_text(bool enabled, const std::string& storage) {
  return std::string("{\n  \"enabled\": ") + (enabled ? "true" : "false") +
         ",\n  \"data_dir\": null,\n  \"storage_dir\": " + storage + ",\n  \"firewall\": false\n}";
}

// The program on the test portal's ward page, with the fake hub programs and dialogs answered
// through files.
ProgramSetup on_the_portal(TestPortal& portal, const HubResources& resources) {
  ProgramSetup setup{portal.proxy().url(),
                     portal.server().certificate_file().string(),
                     {"hospital.tavrin.net"},
                     true};
  setup.app_resources = resources.app();
  setup.scripted_dialogs = true;
  return setup;
}

TEST(GtkHubProgramPort8099, APairingLinkMakesThisPcTheHubAndTheTrayTurnsItOff) {
  HubResources resources(true);
  TestPortal portal;
  portal.server().serve(
      "/", HttpResponse{200,
                        {{"Content-Type", "text/html"}},
                        "<!doctype html><title>Ward</title><a id=pair "
                        "href=\"tavrin-hub://pair?code=QRV-AB12-CD34-EF56\">pair</a>"});
  ProgramRun program(on_the_portal(portal, resources));
  ASSERT_TRUE(eventually([&] { return program.loaded("main", kPortalPage); }))
      << program.diagnostics();
  const sfs::path home = program.home();

  // A script's click and a frame's address ask nothing: only a press in the top frame does.
  ASSERT_TRUE(program.eval("main",
                           "document.getElementById('pair').click();"
                           " const f = document.createElement('iframe');"
                           " f.src = 'tavrin-hub://pair?code=QRV-ZZZZ-9999-AAAA';"
                           " document.body.append(f); return 1;"));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_TRUE(program.dialogs().empty()) << program.diagnostics();
  ASSERT_TRUE(program.click("main", "#pair"));
  ASSERT_TRUE(eventually([&] { return program.dialogs().size() == 1; })) << program.diagnostics();
  const auto ask = program.dialogs()[0];
  EXPECT_EQ(ask["title"], "Make this computer the machines hub?");
  EXPECT_EQ(ask["level"], "info");
  EXPECT_EQ(ask["parent"], "");
  EXPECT_EQ(ask["buttons"],
            nlohmann::json::array({"Make this PC the hub", "Choose image folder\u2026", "Cancel"}));
  const std::string default_images =
      (home / "Library" / "Application Support" / "Tavrin Hospital" / "Hub" / "images").string();
  EXPECT_EQ(ask["message"],
            "Your hospital's machines will send their results to this computer, and Tavrin "
            "Hospital will:\n\n\u2022 start a background helper (the Tavrin Orrel and its image "
            "server) whenever someone signs in here, with an icon by the clock\n\u2022 keep this "
            "computer awake\n\u2022 let the machines connect on the hospital network only (ports "
            "11112, 8042, 2575, 5001\u20135050)\n\u2022 keep full-quality images on this "
            "computer, in " +
                default_images +
                "\n\nYou can turn it off from the icon by the clock.\n\nএই কম্পিউটারকে মেশিন হাব "
                "করবেন? হাসপাতালের মেশিনগুলো এই কম্পিউটারে ফলাফল পাঠাবে। কেউ সাইন ইন করলে "
                "তাভরিন হসপিটাল পেছনে একটি সহায়ক প্রোগ্রাম চালু করবে, কম্পিউটারটিকে জাগিয়ে "
                "রাখবে, শুধু হাসপাতালের নেটওয়ার্কে মেশিনগুলোকে যুক্ত হতে দেবে এবং পূর্ণ মানের "
                "ছবি এই কম্পিউটারে রাখবে।");

  // "Choose image folder…": the panel, then the question again with the chosen folder.
  program.answer(1, 1);
  ASSERT_TRUE(eventually([&] { return program.picker_titles().size() == 1; }));
  EXPECT_EQ(program.picker_titles()[0], "Where should the hub keep full-quality images?");
  const std::string chosen = resources.dirs.root + "/ward images";
  program.pick(1, chosen);
  ASSERT_TRUE(eventually([&] { return program.dialogs().size() == 2; }));
  EXPECT_NE(program.dialogs()[1]["message"].get<std::string>().find(", in " + chosen + "\n\n"),
            std::string::npos);
  program.answer(2, 0);  // Make this PC the hub

  ASSERT_TRUE(eventually([&] { return program.window("machines-hub").has_value(); }))
      << program.diagnostics();
  EXPECT_EQ(read_file(hub_json(home).string()), hub_json_text(true, "\"" + chosen + "\""));
  EXPECT_NE(read_file(autostart(home).string()).find("--hub"), std::string::npos);
  EXPECT_TRUE(alive(agent_pid(home)));
  EXPECT_EQ(program.hub_tray(), std::optional<bool>(true));
  // The code in the page's field, focused; the portal page stayed where it was.
  EXPECT_TRUE(program.eval_reaches("machines-hub",
                                   "const e = document.querySelector('input[name=\"code\"]');"
                                   " return [e.value, document.activeElement === e];",
                                   "[\"QRV-AB12-CD34-EF56\",true]"))
      << program
             .eval("machines-hub",
                   "const e = document.querySelector('input[name=\"code\"]');"
                   " return [location.href, e && e.value, document.activeElement === e];")
             .value_or("no answer")
      << program.diagnostics();
  const auto window = *program.window("machines-hub");
  EXPECT_EQ(window["uri"], "http://127.0.0.1:8099/");
  EXPECT_EQ(window["title"], "Machines hub \u2014 Tavrin Hospital");
  EXPECT_EQ(program.window("main").value_or(nlohmann::json::object())["uri"], kPortalPage);

  // A second link while the window is open: the same window, the code filled in again.
  ASSERT_TRUE(program.eval("machines-hub",
                           "document.querySelector('input[name=\"code\"]').value = ''; return 1;"));
  ASSERT_TRUE(program.click("main", "#pair"));
  EXPECT_TRUE(program.eval_reaches("machines-hub",
                                   "return document.querySelector('input[name=\"code\"]').value;",
                                   "\"QRV-AB12-CD34-EF56\""));
  EXPECT_EQ(program.windows().size(), 2u);
  EXPECT_EQ(program.dialogs().size(), 2u);

  // Turned off from the tray: no hub, no entry at sign-in, no icon, no window; main stays.
  const pid_t agent = agent_pid(home);
  ASSERT_TRUE(program.menu("hub-turn-off"));
  ASSERT_TRUE(eventually([&] { return program.dialogs().size() == 3; }));
  EXPECT_EQ(program.dialogs()[2]["title"], "Turn off the machines hub on this computer?");
  program.answer(3, 0);
  EXPECT_TRUE(eventually([&] { return !program.window("machines-hub").has_value(); }, seconds(60)));
  EXPECT_EQ(program.hub_tray(), std::optional<bool>(false));
  EXPECT_FALSE(alive(agent));
  EXPECT_FALSE(sfs::exists(agent_pid_file(home)));
  EXPECT_FALSE(sfs::exists(autostart(home)));
  EXPECT_EQ(read_file(hub_json(home).string()), hub_json_text(false, "\"" + chosen + "\""));
  EXPECT_TRUE(program.window("main").has_value());
}

// A HOME in which the hub is turned on, as a turn-on leaves it.
struct HubHome {
  HubHome() {
    std::string tmpl = (sfs::temp_directory_path() / "tavrin-hubhome-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path = tmpl;
    sfs::create_directories(settings_folder(path));
    write_file(hub_json(path).string(), hub_json_text(true, "null"));
  }
  ~HubHome() {
    std::error_code ec;
    sfs::remove_all(path, ec);
  }
  sfs::path path;
};

// The program as the sign-in entry starts it, for the hub alone.
ProgramSetup launched_as_the_hub(const HubResources& resources, const HubHome& home,
                                 const RefusingProxy& nowhere) {
  ProgramSetup setup{nowhere.url(), "", {}, true};
  setup.app_resources = resources.app();
  setup.scripted_dialogs = true;
  setup.hub_launch = true;
  setup.home_from = home.path;
  return setup;
}

TEST(GtkHubProgram, AHubLaunchQuitsWithCodeZeroAndTheNextLaunchStartsItAgain) {
  HubResources resources(false);
  HubHome start;
  RefusingProxy nowhere;
  ProgramSetup setup = launched_as_the_hub(resources, start, nowhere);

  {
    ProgramRun first(setup);
    ASSERT_TRUE(eventually([&] { return first.hub_tray() == std::optional<bool>(true); }))
        << first.diagnostics();
    ASSERT_TRUE(eventually([&] { return alive(agent_pid(first.home())); }));
    const pid_t agent = agent_pid(first.home());
    EXPECT_TRUE(first.windows().empty());
    ASSERT_TRUE(first.menu("hub-quit"));
    const ChildResult end = first.wait_exit(seconds(60));
    EXPECT_TRUE(end.exited) << first.diagnostics();
    EXPECT_EQ(end.code, 0) << first.diagnostics();
    EXPECT_FALSE(alive(agent));
    // Still turned on, still started at sign-in.
    EXPECT_EQ(read_file(hub_json(first.home()).string()), hub_json_text(true, "null"));
    EXPECT_TRUE(sfs::exists(autostart(first.home())));
    setup.home_from = first.home();

    ProgramRun next(setup);
    ASSERT_TRUE(eventually([&] { return next.hub_tray() == std::optional<bool>(true); }))
        << next.diagnostics();
    ASSERT_TRUE(eventually([&] {
      const pid_t again = agent_pid(next.home());
      return again != agent && alive(again);
    }));

    // Turned off with no main window: the program ends, with code 0.
    ASSERT_TRUE(next.menu("hub-turn-off"));
    ASSERT_TRUE(eventually([&] { return next.dialogs().size() == 1; })) << next.diagnostics();
    next.answer(1, 0);
    const ChildResult off = next.wait_exit(seconds(60));
    EXPECT_TRUE(off.exited) << next.diagnostics();
    EXPECT_EQ(off.code, 0);
    EXPECT_EQ(read_file(hub_json(next.home()).string()), hub_json_text(false, "null"));
    EXPECT_FALSE(sfs::exists(autostart(next.home())));
  }
}

// A window of the keyring's prompter on the display, asking.
bool keyring_prompt_shown() {
  const auto r = run_process({"xdotool", "search", "--onlyvisible", "--class", "gcr-prompter"});
  return r.exited && r.code == 0 && !r.out.empty();
}

// When the process started, in clock ticks since boot (the 22nd field of its stat); 0 if gone.
unsigned long long start_time(const std::string& pid) {
  const std::string stat = read_file("/proc/" + pid + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i)
    if (i == 22) return std::stoull(field);
  return 0;
}

// A session bus that GLib or libdbus started for this display, for want of one, since `since`
// started: autolaunch leaves its dbus-launch watching the display.
bool bus_started_for_the_display(pid_t since) {
  const unsigned long long after = start_time(std::to_string(since));
  const char* display = std::getenv("DISPLAY");
  const std::string ours = std::string("DISPLAY=") + (display ? display : "");
  std::error_code ec;
  for (const auto& entry : sfs::directory_iterator("/proc", ec)) {
    const std::string cmdline = read_file((entry.path() / "cmdline").string());
    if (!cmdline.starts_with("dbus-launch") && cmdline.find("/dbus-launch") == std::string::npos)
      continue;
    if (cmdline.find("--autolaunch") == std::string::npos) continue;
    if (start_time(entry.path().filename().string()) < after) continue;
    const std::string environ = read_file((entry.path() / "environ").string());
    std::size_t at = 0;
    for (std::size_t end; (end = environ.find('\0', at)) != std::string::npos; at = end + 1)
      if (environ.compare(at, end - at, ours) == 0) return true;
  }
  return false;
}

ProgramSetup hub_on_at_launch(const HubResources& resources, const HubHome& home,
                              const RefusingProxy& nowhere) {
  ProgramSetup setup{nowhere.url(), "", {}, true};
  setup.app_resources = resources.app();
  setup.home_from = home.path;
  setup.real_keychain = true;
  return setup;
}

// The hub turned on, and a keyring whose prompt for a new keyring's password comes up and is
// never answered: the main window comes while the question is still up, the start gives up
// after its wait and says why in the icon, and SIGTERM ends the program while the keyring asks.
TEST(GtkHubProgram, AKeyringPromptNobodyAnswersHoldsNeitherTheWindowNorTheEnd) {
  HubResources resources(false);
  HubHome start;
  RefusingProxy nowhere;
  ProgramSetup setup = hub_on_at_launch(resources, start, nowhere);
  setup.keyring = Keyring::prompting;
  const std::string gave_up = "Machines hub: the keyring did not answer within 5 s";
  {
    ProgramRun program(setup);
    ASSERT_TRUE(program_eventually([&] { return keyring_prompt_shown(); }, seconds(60)))
        << program.diagnostics();
    // Still asking, and the start still waiting for it (no icon yet): the window is there.
    EXPECT_TRUE(program.window("main").has_value());
    EXPECT_EQ(program.hub_tray(), std::optional<bool>(false));
    EXPECT_TRUE(keyring_prompt_shown());
    EXPECT_TRUE(program_eventually([&] { return program.hub_line() == gave_up + "\n" + gave_up; }))
        << program.hub_line().value_or("no icon") << program.diagnostics();
    EXPECT_TRUE(program_eventually([] { return !keyring_prompt_shown(); }));
    EXPECT_EQ(agent_pid(program.home()), 0);
  }
  ProgramRun program(setup);
  ASSERT_TRUE(program_eventually([&] { return keyring_prompt_shown(); }, seconds(60)))
      << program.diagnostics();
  ASSERT_EQ(program.hub_tray(), std::optional<bool>(false));
  ASSERT_EQ(::kill(program.program_pid(), SIGTERM), 0);
  const ChildResult end = program.wait_exit(seconds(20));
  EXPECT_TRUE(end.exited) << program.diagnostics();
  EXPECT_EQ(end.code, 0) << program.diagnostics();
}

// The lines of the fake keyring's log that begin with `prefix`.
int keyring_calls(const ProgramRun& program, const std::string& prefix) {
  std::istringstream lines(read_file(program.keyring_log().string()));
  int n = 0;
  for (std::string line; std::getline(lines, line);) n += line.rfind(prefix, 0) == 0;
  return n;
}

// A keyring whose unlock prompt never completes, or completes only as dismissed when it is
// dismissed: 5 s after a launch, and after a --hub launch, the start has its answer and the icon
// says why; the prompt is dismissed; a pairing link, or "Open machines hub", tries again with a
// prompt of its own while the first call may still hang; and SIGTERM ends the program.
struct HangingKeyring {
  Keyring kind;
  bool hub_launch;
};

std::string keyring_case(const HangingKeyring& k) {
  return std::string(k.kind == Keyring::prompt_never_completes ? "Never" : "Dismissed") +
         (k.hub_launch ? "HubLaunch" : "Launch");
}

void PrintTo(const HangingKeyring& k, std::ostream* os) { *os << keyring_case(k); }

class GtkHubProgramKeyring : public ::testing::TestWithParam<HangingKeyring> {};

TEST_P(GtkHubProgramKeyring, APromptThatNeverCompletesHoldsNoStart) {
  const auto [kind, hub_launch] = GetParam();
  const std::string gave_up = "Machines hub: the keyring did not answer within 5 s";
  const std::string link = "tavrin-hub://pair?code=QRV-AB12-CD34-EF56";
  HubResources resources(false);
  HubHome start;
  TestPortal portal;
  portal.server().serve("/", HttpResponse{200,
                                          {{"Content-Type", "text/html"}},
                                          "<!doctype html><title>Ward</title><a id=pair "
                                          "href=\"" +
                                              link + "\">pair</a>"});
  RefusingProxy nowhere;
  ProgramSetup setup = hub_launch ? launched_as_the_hub(resources, start, nowhere)
                                  : on_the_portal(portal, resources);
  setup.home_from = start.path;
  setup.real_keychain = true;
  setup.keyring = kind;
  ProgramRun program(setup);
  ASSERT_TRUE(
      program_eventually([&] { return keyring_calls(program, "Prompt ") == 1; }, seconds(60)))
      << read_file(program.keyring_log().string()) << program.diagnostics();
  const auto asked = std::chrono::steady_clock::now();
  // The icon's line: the start gave up at 5 s, and the poller shows it within its 3 s.
  ASSERT_TRUE(program_eventually([&] { return program.hub_line() == gave_up + "\n" + gave_up; },
                                 seconds(30)))
      << program.hub_line().value_or("no icon") << program.diagnostics();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, seconds(10));
  EXPECT_EQ(keyring_calls(program, "Dismiss "), 1) << read_file(program.keyring_log().string());
  EXPECT_EQ(agent_pid(program.home()), 0);
  if (hub_launch) {
    EXPECT_TRUE(program.windows().empty());
    ASSERT_TRUE(program.menu("hub-open"));
  } else {
    ASSERT_TRUE(program_eventually([&] { return program.loaded("main", kPortalPage); }))
        << program.diagnostics();
    ASSERT_TRUE(program.click("main", "#pair"));
  }
  // Tried again, with a prompt of its own: nothing the first call left waits holds it.
  EXPECT_TRUE(program_eventually([&] { return keyring_calls(program, "Prompt ") == 2; }))
      << read_file(program.keyring_log().string()) << program.diagnostics();
  ASSERT_EQ(::kill(program.program_pid(), SIGTERM), 0);
  const ChildResult end = program.wait_exit(seconds(20));
  EXPECT_TRUE(end.exited) << program.diagnostics();
  EXPECT_EQ(end.code, 0) << program.diagnostics();
}

INSTANTIATE_TEST_SUITE_P(
    EachKindAndLaunch, GtkHubProgramKeyring,
    ::testing::Values(HangingKeyring{Keyring::prompt_never_completes, false},
                      HangingKeyring{Keyring::prompt_never_completes, true},
                      HangingKeyring{Keyring::prompt_completes_dismissed, false},
                      HangingKeyring{Keyring::prompt_completes_dismissed, true}),
    [](const ::testing::TestParamInfo<HangingKeyring>& info) { return keyring_case(info.param); });

// No session bus at all: none is started for the display, the window comes, the start fails at
// once and says why in the icon, and SIGTERM ends the program.
TEST(GtkHubProgram, WithoutASessionBusItStartsAndEndsAsUsual) {
  HubResources resources(false);
  HubHome start;
  RefusingProxy nowhere;
  ProgramSetup setup = hub_on_at_launch(resources, start, nowhere);
  setup.no_bus_address = true;
  ProgramRun program(setup);
  ASSERT_TRUE(program_eventually([&] { return program.window("main").has_value(); }))
      << program.diagnostics();
  const std::string refused =
      "Machines hub: the keyring refused the hub key: No keyring is available.";
  EXPECT_TRUE(program_eventually([&] { return program.hub_line() == refused + "\n" + refused; }))
      << program.hub_line().value_or("no icon") << program.diagnostics();
  EXPECT_FALSE(bus_started_for_the_display(program.program_pid()));
  ASSERT_EQ(::kill(program.program_pid(), SIGTERM), 0);
  const ChildResult end = program.wait_exit(seconds(20));
  EXPECT_TRUE(end.exited) << program.diagnostics();
  EXPECT_EQ(end.code, 0) << program.diagnostics();
}

// What the hub's programs start ends with the program, also what left their process groups
// (setsid, setpgid, a double fork): at "Quit hub", at SIGTERM, and at kill -9.
TEST(GtkHubProgram, NothingTheHubsProgramsStartedOutlivesTheProgram) {
  for (const int how : {0, SIGTERM, SIGKILL}) {
    SCOPED_TRACE(how);
    HubResources resources(false);
    const std::string escapes = "escape=setsid,setpgid,double_fork";
    FakeHubFolders::control(resources.dirs.agent(),
                            {kGoodSetup, "agent.fork=1", "agent." + escapes});
    FakeHubFolders::control(resources.dirs.orthanc(), {"orthanc.fork=1", "orthanc." + escapes});
    HubHome start;
    // The image server's working folder, which the set-up would make.
    sfs::create_directories(start.path / "Library" / "Application Support" / "Tavrin Hospital" /
                            "Hub" / "orthanc");
    RefusingProxy nowhere;
    const ProgramSetup setup = launched_as_the_hub(resources, start, nowhere);
    ProgramRun program(setup);
    ASSERT_TRUE(eventually([&] {
      return FakeHubFolders::count(resources.dirs.agent(), "agent escaped") == 3 &&
             FakeHubFolders::count(resources.dirs.orthanc(), "orthanc escaped") == 3;
    })) << program.diagnostics();
    if (how == 0) {
      ASSERT_TRUE(program.menu("hub-quit"));
    } else {
      program.signal(how);
    }
    const ChildResult end = program.wait_exit(seconds(60));
    EXPECT_TRUE(end.exited || how == SIGKILL) << program.diagnostics();
    EXPECT_TRUE(
        eventually([&] { return processes_mentioning(resources.dirs.root).empty(); }, seconds(10)));
  }
}

// The parent of a process, from its stat line; 0 when it is gone.
pid_t parent_of(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  char state = 0;
  pid_t ppid = 0;
  fields >> state >> ppid;
  return ppid;
}

// The pids a fake noted for its helpers ("<role> helper <pid>", "<role> escaped <kind> <pid>").
std::vector<pid_t> helper_pids(const std::string& program) {
  std::vector<pid_t> pids;
  for (const auto& e : FakeHubFolders::events(program)) {
    if ((e.find(" helper ") == std::string::npos && e.find(" escaped ") == std::string::npos) ||
        e.find(" term") != std::string::npos)
      continue;
    const std::string last = e.substr(e.rfind(' ') + 1);
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string::npos)
      pids.push_back(static_cast<pid_t>(std::stol(last)));
  }
  return pids;
}

// A process that runs (a zombie has ended).
bool running(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Both of the agent's wardens killed by one kill -9: what the agent started (a helper, setsid,
// setpgid, a double fork) has ended by the time the agent is started again, and nothing of
// either agent outlives the program, at "Quit hub", at SIGTERM and at kill -9.
TEST(GtkHubProgram, BothWardensKilledLeaveNothingToTheRestartOrPastTheEnd) {
  for (const int how : {0, SIGTERM, SIGKILL}) {
    SCOPED_TRACE(how);
    HubResources resources(false);
    FakeHubFolders::control(resources.dirs.agent(),
                            {kGoodSetup, "agent.fork=1", "agent.helper_ignore_term=1",
                             "agent.escape=setsid,setpgid,double_fork"});
    HubHome start;
    sfs::create_directories(start.path / "Library" / "Application Support" / "Tavrin Hospital" /
                            "Hub" / "orthanc");
    RefusingProxy nowhere;
    ProgramRun program(launched_as_the_hub(resources, start, nowhere));
    const std::string agent = resources.dirs.agent();
    ASSERT_TRUE(eventually([&] {
      return FakeHubFolders::count(agent, "agent escaped") == 3 &&
             FakeHubFolders::count(agent, "agent helper") == 1 && agent_pid(program.home()) > 0;
    })) << program.diagnostics();
    const std::vector<pid_t> first = helper_pids(agent);
    const pid_t warden = parent_of(agent_pid(program.home()));
    const pid_t second = parent_of(warden);
    ASSERT_GT(warden, 1);
    ASSERT_GT(second, 1);
    ASSERT_NE(second, program.program_pid());
    ASSERT_EQ(::kill(warden, SIGKILL), 0);
    ASSERT_EQ(::kill(second, SIGKILL), 0);

    ASSERT_TRUE(
        eventually([&] { return FakeHubFolders::count(agent, "agent start") == 2; }, seconds(30)))
        << program.diagnostics();
    for (const pid_t pid : first) EXPECT_FALSE(running(pid)) << pid << " ran into the restart";
    ASSERT_TRUE(eventually([&] { return FakeHubFolders::count(agent, "agent escaped") == 6; }));

    if (how == 0) {
      ASSERT_TRUE(program.menu("hub-quit"));
    } else {
      program.signal(how);
    }
    const ChildResult end = program.wait_exit(seconds(60));
    EXPECT_TRUE(end.exited || how == SIGKILL) << program.diagnostics();
    EXPECT_TRUE(
        eventually([&] { return processes_mentioning(resources.dirs.root).empty(); }, seconds(15)))
        << processes_mentioning(resources.dirs.root).size();
  }
}

// A press counts only for the navigation its own click starts: a pairing link whose page stopped
// its navigation leaves nothing behind for a frame's link to the same address that a person
// presses next; a press of the top page's own link still asks.
TEST(GtkHubProgram, APressedPairingLinkWhosePageStoppedItLeavesNothingForAFrame) {
  HubResources resources(false);
  TestPortal portal;
  const std::string link = "tavrin-hub://pair?code=QRV-AB12-CD34-EF56";
  portal.server().serve(
      "/", HttpResponse{200,
                        {{"Content-Type", "text/html"}},
                        "<!doctype html><title>Ward</title>"
                        "<style>a, iframe { display: block; width: 300px; height: 120px; }</style>"
                        "<a id=held href=\"" +
                            link +
                            "\">held</a>"
                            "<iframe srcdoc=\"<a href='" +
                            link +
                            "' style='display: block; height: 100vh'>"
                            "frame</a>\"></iframe>"
                            "<a id=pair href=\"" +
                            link +
                            "\">pair</a>"
                            "<script>document.getElementById('held').addEventListener("
                            "'click', (e) => e.preventDefault());</script>"});
  ProgramRun program(on_the_portal(portal, resources));
  ASSERT_TRUE(eventually([&] { return program.loaded("main", kPortalPage); }))
      << program.diagnostics();

  ASSERT_TRUE(program.click("main", "#held"));
  ASSERT_TRUE(program.click("main", "iframe"));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_TRUE(program.dialogs().empty()) << program.diagnostics();

  ASSERT_TRUE(program.click("main", "#pair"));
  ASSERT_TRUE(eventually([&] { return program.dialogs().size() == 1; })) << program.diagnostics();
  EXPECT_EQ(program.dialogs()[0]["title"], "Make this computer the machines hub?");
}

// A person's click on a pairing link counts only for what it starts at once: a target=_blank
// pairing link opens no window and asks nothing, and leaves nothing for a script's click on a
// hidden copy of it that the person's next press on a blank area runs; the link pressed in the
// page itself still asks.
TEST(GtkHubProgram, APairingLinkThatOpenedNoWindowLeavesNothingForAScriptsClick) {
  HubResources resources(false);
  TestPortal portal;
  const std::string link = "tavrin-hub://pair?code=QRV-AB12-CD34-EF56";
  portal.server().serve(
      "/", HttpResponse{200,
                        {{"Content-Type", "text/html"}},
                        "<!doctype html><title>Ward</title>"
                        "<style>a, div { display: block; width: 300px; height: 100px; }</style>"
                        "<a id=blank target=_blank href=\"" +
                            link + "\">blank</a><div id=area>area</div><a id=hidden href=\"" +
                            link + "\" style=\"display: none\"></a><a id=pair href=\"" + link +
                            "\">pair</a><script>document.getElementById('area').onclick = () =>"
                            " { document.getElementById('hidden').click();"
                            " document.title = 'clicked'; };</script>"});
  ProgramRun program(on_the_portal(portal, resources));
  ASSERT_TRUE(eventually([&] { return program.loaded("main", kPortalPage); }))
      << program.diagnostics();

  ASSERT_TRUE(program.click("main", "#blank"));
  ASSERT_TRUE(program.click("main", "#area"));
  ASSERT_TRUE(program.eval_reaches("main", "return document.title;", "\"clicked\""));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_TRUE(program.dialogs().empty()) << program.diagnostics();
  EXPECT_EQ(program.windows().size(), 1u);

  ASSERT_TRUE(program.click("main", "#pair"));
  ASSERT_TRUE(eventually([&] { return program.dialogs().size() == 1; })) << program.diagnostics();
  EXPECT_EQ(program.dialogs()[0]["title"], "Make this computer the machines hub?");
}

}  // namespace
}  // namespace tavrin::test
