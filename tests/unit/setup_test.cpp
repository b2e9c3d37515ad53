/*
 * Drives the startup and event handlers against a fake app and fake platform services: setup, run
 * events, window destruction, second launches, menu commands, page titles and page loads. The
 * SetupTest fixture fills a Shell with one flavour and one portal and records opened links in
 * opened. It also installs an UpdateState whose sleep blocks on a condition variable until
 * TearDown sets ending, so the update loop waits in its pause until the test ends. TearDown first
 * makes the fake task runner refuse blocking and then wakes the sleepers.
 */
#include "core/startup/setup.h"
#include "core/settings_folder.h"

#include <gtest/gtest.h>

#include "core/app_menu.h"
#include "core/hub/hub_record.h"
#include "core/launcher.h"
#include "core/updates.h"
#include "fake_app.h"
#include "fake_services.h"
#include "temp_home.h"
#include "util/fs.h"

namespace tavrin {
namespace {

struct SetupTest : ::testing::Test {
  void SetUp() override {
    shell->identifier = "net.tavrin.desktop.hospital";
    shell->version = "1.0.0";
    shell->flavour.product_name = "Tavrin Hospital";
    shell->catalogue.copyright = "(c) 2026 Tavrin";
    shell->catalogue.website_url = "https://www.tavrin.net/";
    shell->catalogue.support_url = "mailto:support@tavrin.net";
    shell->portal_origin = "https://hospital.tavrin.net";
    shell->start_path = "/";
    // Only the portal origin is allowed. The zoom test relies on this: its document store window
    // gets no zoom.
    shell->policy.allowed_origins = {url::parse("https://hospital.tavrin.net")->origin()};
    // Links sent outside are recorded in order rather than launched.
    shell->opener = [this](const std::string& u) { opened.push_back(u); };
    app.manage(shell);
    auto updates = std::make_shared<UpdateState>();
    // The automatic checks wait here until the test ends.
    updates->sleep = [this](std::chrono::seconds) {
      std::unique_lock lock(pause_mutex);
      // The predicate rechecks ending, so a spurious wakeup does not end the pause early.
      pause_cv.wait(lock, [this] { return ending; });
    };
    app.manage(updates);
    // The fakes are shared through the fixture's pointers, so tests can set failure flags and read
    // state back.
    app.fake_services().menu_bar = menu;
    app.fake_services().login_item = login;
    app.fake_services().updater = updater;
    app.fake_services().dialogs = dialogs;
  }
  void TearDown() override {
    app.fake_tasks().refuse_blocking(true);  // the update loop's next pause ends it
    {
      std::lock_guard lock(pause_mutex);
      ending = true;
    }
    pause_cv.notify_all();
  }
  // pause_mutex guards ending, which sleep reads and TearDown writes.
  std::mutex pause_mutex;
  std::condition_variable pause_cv;
  bool ending = false;
  // home is declared before app, so it is built first and destroyed after app.
  test::TempHome home;
  test::FakeApp app;
  std::shared_ptr<Shell> shell = std::make_shared<Shell>();
  std::shared_ptr<test::FakeMenuBar> menu = std::make_shared<test::FakeMenuBar>();
  std::shared_ptr<test::FakeLoginItem> login = std::make_shared<test::FakeLoginItem>();
  std::shared_ptr<test::FakeUpdater> updater = std::make_shared<test::FakeUpdater>();
  std::shared_ptr<test::FakeDialogs> dialogs = std::make_shared<test::FakeDialogs>();
  std::vector<std::string> opened;
};

TEST_F(SetupTest, OrdinaryLaunchShowsTheStartPageWithZoomAndMenu) {
  // The preference is saved before setup, so the zoom setup reads comes from the file.
  save_prefs(test::system_home(), shell->identifier, 1.25);
  login->enabled = true;
  ASSERT_TRUE(setup(app, shell));
  EXPECT_EQ(shell->zoom.get(), 1.25);
  ASSERT_EQ(menu->bar.size(), 6u);
  EXPECT_EQ(menu->bar[0].text, "Tavrin Hospital");
  EXPECT_EQ(menu->about.website_label, "www.tavrin.net");
  EXPECT_EQ(menu->about.copyright, "(c) 2026 Tavrin");
  EXPECT_TRUE(menu->autostart->checked);
  EXPECT_EQ(shell->autostart_item.get(), menu->autostart);
  const auto specs = app.built_specs();
  ASSERT_EQ(specs.size(), 1u);
  EXPECT_EQ(specs[0].label, "main");
  // The start page carries the portal origin, product name and start path percent-encoded as query
  // parameters, with spaces as +, plus mode=start for an ordinary launch.
  EXPECT_EQ(specs[0].url,
            "tavrin-app://localhost/index.html?portal=https%3A%2F%2Fhospital.tavrin.net"
            "&name=Tavrin+Hospital&path=%2F&mode=start");
  EXPECT_EQ(specs[0].title, "Tavrin Hospital");
  EXPECT_EQ(specs[0].inner_size.width, 1440);
  EXPECT_EQ(specs[0].min_inner_size->height, 700);
  // The window is built hidden and centred, and the spec must carry all five page callbacks.
  EXPECT_FALSE(specs[0].visible);
  EXPECT_TRUE(specs[0].centered);
  EXPECT_NE(specs[0].user_agent.find("TavrinDesktop/1.0.0"), std::string::npos);
  EXPECT_TRUE(specs[0].on_navigation && specs[0].on_new_window && specs[0].on_download &&
              specs[0].on_page_load && specs[0].on_page_title);
}

TEST_F(SetupTest, MenuFailureOrWindowFailureFailsTheSetup) {
  // Either failure makes setup return false. The window build failure is checked with the menu
  // working again.
  menu->fail = true;
  EXPECT_FALSE(setup(app, shell));
  menu->fail = false;
  app.fail_builds(true);
  EXPECT_FALSE(setup(app, shell));
}

TEST_F(SetupTest, HubLaunchWithTheHubOffEndsTheProgram) {
  shell->flavour.machines_hub = true;
  shell->hub_launch = true;
  // setup itself succeeds. The exit code is checked only after wait_idle on the fake tasks. No
  // window is built, a Hub state is installed and no update check runs.
  ASSERT_TRUE(setup(app, shell));
  ASSERT_TRUE(app.fake_tasks().wait_idle());
  EXPECT_EQ(app.exit_code(), 0);
  EXPECT_TRUE(app.built_specs().empty());
  EXPECT_TRUE(app.try_state<hub::Hub>());
  EXPECT_EQ(updater->checks, 0);
}

TEST_F(SetupTest, RunEvents) {
  ASSERT_TRUE(setup(app, shell));
  auto request = platform::RunEvent::exit_requested(std::nullopt);
  on_run_event(app, request);
  EXPECT_FALSE(request.exit_prevented());  // no hub: the last window closing ends the program
  auto with_code = platform::RunEvent::exit_requested(0);
  on_run_event(app, with_code);
  EXPECT_FALSE(with_code.exit_prevented());
  // Reopen rebuilds main only when it is gone.
  auto reopen = platform::RunEvent::reopen();
  on_run_event(app, reopen);
  EXPECT_EQ(app.built_specs().size(), 1u);
  app.remove_window("main");
  on_run_event(app, reopen);
  EXPECT_EQ(app.built_specs().size(), 2u);
}

TEST_F(SetupTest, MainWindowClosedWithoutHubExits) {
  // No setup has run, so no hub state exists, and destroying main exits with code 0.
  on_main_window_event(app, platform::WindowEvent{platform::WindowEvent::Kind::Destroyed});
  EXPECT_EQ(app.exit_code(), 0);
}

TEST_F(SetupTest, SecondLaunchBringsMainBack) {
  // Without setup no main window exists, so the first second launch builds it.
  on_second_launch(app, {"/p"}, "/tmp");
  EXPECT_EQ(app.built_specs().size(), 1u);
  on_second_launch(app, {"/p"}, "/tmp");
  EXPECT_EQ(app.built_specs().size(), 1u);         // it exists: brought forward, not rebuilt
  on_second_launch(app, {"/p", "--hub"}, "/tmp");  // no hub in this state: nothing at all
  EXPECT_EQ(app.built_specs().size(), 1u);
}

TEST_F(SetupTest, ZoomCommandsReachAllowedAndBuiltInPagesAndAreSaved) {
  // Windows are added by hand so zoom targets can be told apart by URL: the allowed portal page
  // and the built-in start page are zoomed, the document store page is not.
  auto portal = app.add_window("portal-1", "https://hospital.tavrin.net/x");
  auto start = app.add_window("main", "tavrin-app://localhost/index.html?portal=x");
  auto doc = app.add_window("document-2", "https://store-a.tavrin.net/storage/v1/object/d");
  // One step up from 1.0 gives 1.1, which is applied to the eligible windows and written to
  // preferences.json straight away.
  on_menu_event(app, "zoom-in");
  EXPECT_DOUBLE_EQ(shell->zoom.get(), 1.1);
  EXPECT_EQ(portal->zoom(), 1.1);
  EXPECT_EQ(start->zoom(), 1.1);
  EXPECT_EQ(doc->zoom(), std::nullopt);
  EXPECT_EQ(*fs::read_file(*settings_folder(test::system_home(), shell->identifier) +
                           "/preferences.json"),
            "{\n  \"zoom\": 1.1\n}");
  on_menu_event(app, "zoom-reset");
  EXPECT_DOUBLE_EQ(shell->zoom.get(), 1.0);
  on_menu_event(app, "zoom-out");
  EXPECT_DOUBLE_EQ(shell->zoom.get(), 0.9);
}

TEST_F(SetupTest, HelpItemsOpenOutsideAndLoginItemShowsTheStateReadBack) {
  // These run before setup and need only the shell's opener, which receives the catalogue URLs
  // unchanged.
  on_menu_event(app, "support");
  on_menu_event(app, "website");
  EXPECT_EQ(opened,
            (std::vector<std::string>{"mailto:support@tavrin.net", "https://www.tavrin.net/"}));
  ASSERT_TRUE(setup(app, shell));
  // Each toggle is expected to set the opposite of the state it reads and to show the state it
  // reads back as the check mark.
  on_menu_event(app, "autostart");
  EXPECT_TRUE(login->enabled);
  EXPECT_TRUE(menu->autostart->checked);
  on_menu_event(app, "autostart");
  EXPECT_FALSE(login->enabled);
  EXPECT_FALSE(menu->autostart->checked);
  login->query_fails = true;
  on_menu_event(app, "autostart");
  EXPECT_TRUE(login->enabled);             // a failed question means: try to enable
  EXPECT_FALSE(menu->autostart->checked);  // and the mark shows the (failed) read-back
  // An unknown id and hub-quit with no hub are only sent, to show the handler copes with them.
  on_menu_event(app, "no-such-item");
  on_menu_event(app, "hub-quit");
}

TEST_F(SetupTest, HelpTextsAndMenuLayout) {
  // The indexes below fix the layout: print is first in File, zoom-in is fourth in View, the
  // update check is second in the application menu, and support and website are the first two Help
  // items.
  const auto bar = app_menu_items(*shell, false);
  ASSERT_EQ(bar.size(), 6u);
  const char* titles[] = {"Tavrin Hospital", "File", "Edit", "View", "Window", "Help"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(bar[i].text, titles[i]);
  EXPECT_EQ(bar[1].items[0].id, "print");
  EXPECT_EQ(bar[1].items[0].accelerator, "CmdOrCtrl+P");
  EXPECT_EQ(bar[3].items[3].id, "zoom-in");
  EXPECT_EQ(bar[3].items[3].accelerator, "CmdOrCtrl+=");
  EXPECT_EQ(bar[0].items[1].text, "Check for Updates\u2026");
  EXPECT_EQ(bar[5].items[0].text, "Tavrin Support (support@tavrin.net)");
  // A change of edition shows in the website text the next time the bar is built.
  shell->flavour.edition = Edition::Eska;
  EXPECT_EQ(app_menu_items(*shell, false)[5].items[1].text, "Tavrin Eska on www.tavrin.net");
}

TEST_F(SetupTest, PageTitleAndLoadZoom) {
  auto w = app.add_window("main");
  shell->backend = BackendKind::Eska;
  // The title is trimmed, and inner runs of whitespace shrink to one space.
  on_page_title(*shell, *w, "  Ward  3 ");
  EXPECT_EQ(*w->title(), "Ward 3");
  // At zoom 1.0 nothing is applied. After the zoom is set to 1.25, a Started stage and a finished
  // built-in page still leave it unset. Only a finished load of an allowed origin applies it.
  on_page_load(*shell, *w, {platform::PageLoad::Stage::Finished, "https://hospital.tavrin.net/"});
  EXPECT_EQ(w->zoom(), std::nullopt);  // 1.0 is never applied
  shell->zoom.set(1.25);
  on_page_load(*shell, *w, {platform::PageLoad::Stage::Started, "https://hospital.tavrin.net/"});
  on_page_load(*shell, *w,
               {platform::PageLoad::Stage::Finished, "tavrin-app://localhost/index.html"});
  EXPECT_EQ(w->zoom(), std::nullopt);
  on_page_load(*shell, *w, {platform::PageLoad::Stage::Finished, "https://hospital.tavrin.net/"});
  EXPECT_EQ(w->zoom(), 1.25);
}

}  // namespace
}  // namespace tavrin
