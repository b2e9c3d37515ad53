// The program's menu commands in real windows: the zoom reaches the built-in page and the
// portal windows but never a document window, and is kept in preferences.json; "Open at Login"
// switches the real XDG autostart entry and its check item shows what was read back.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/app_menu.h"
#include "core/app_scheme.h"
#include "core/settings_folder.h"
#include "core/startup/setup.h"
#include "core/state/backend.h"
#include "core/windows.h"
#include "core_shell.h"
#include "harness.h"
#include "page_script.h"
#include "shell/linux/autostart.h"
#include "shell/menu.h"
#include "temp_home.h"
#include "test_portal.h"

namespace tavrin::test {
namespace {

namespace fs = std::filesystem;
using platform::App;
using VoidResult = Result<void, std::string>;

constexpr char kDocument[] = "https://store-a.tavrin.net/storage/v1/object/sign/scan.html?token=t3";

// Every page the portal serves here is a 200 text/html response with a doctype in front of the
// given body.
HttpResponse html(const std::string& body) {
  return HttpResponse{200, {{"Content-Type", "text/html"}}, "<!doctype html>" + body};
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Zoom levels are doubles that pass through WebKit and JSON, so they are compared within 1e-9
// rather than exactly.
bool near(double a, double b) { return std::fabs(a - b) < 1e-9; }

fs::path prefs_file(const Shell& shell) {
  const auto folder = settings_folder(test::system_home(), shell.identifier);
  return folder ? fs::path(*folder) / "preferences.json" : fs::path();
}

TEST(GtkCoreMenu, ZoomReachesBuiltInAndPortalPagesButNotDocuments) {
  TestPortal portal;
  portal.server().serve(
      "/", html(std::string("<title>Ward</title><a id=doc href=\"") + kDocument + "\">scan</a>"));
  portal.server().serve("/later", html("<title>Later</title>"));
  portal.server().serve("/storage/v1/object/sign/scan.html", html("<title>scan</title>"));
  Harness h;
  h.config().app_pages = app_page_resolver(hospital_app_config());
  const auto shell = make_hospital_shell();
  h.builder().manage(shell);
  const fs::path prefs = prefs_file(*shell);
  ASSERT_FALSE(prefs.empty());
  std::error_code ec;
  fs::remove(prefs, ec);
  h.builder().setup([&](App& app) -> VoidResult {
    // Routes the web context's requests for the portal to the test server, so portal.url pages
    // load without the network.
    portal.wire(dynamic_cast<platform::GtkApp&>(app).web_context());
    auto main = build_main_window(app, shell, "tavrin-app://localhost/index.html");
    if (!main) return unexpected(main.error());
    auto ward = build_portal_window(
        app, shell, "portal-" + std::to_string(next_window_number(*shell)), portal.url("/"));
    if (!ward) return unexpected(ward.error());
    // Runs off the main thread, with the windows held by value; each window call goes through
    // run_on_main or the page helpers. ExitAtEnd ends the app even when an ASSERT returns early.
    app.tasks().spawn([&, main = *main, ward = *ward] {
      const ExitAtEnd end(app);
      ASSERT_TRUE(page_reaches(app, *ward, "return document.title;", "\"Ward\"", kPageWait));
      ASSERT_TRUE(page_reaches(app, *main, "return document.body.dataset.state;", "\"unreachable\"",
                               kPageWait));
      (void)page_value(app, *ward, "document.getElementById('doc').click();");
      ASSERT_TRUE(eventually_on_main(
          app, [&] { return app.window("document-2") != nullptr; }, kPageWait));
      const auto document = app.window("document-2");
      ASSERT_TRUE(page_reaches(app, *document, "return document.title;", "\"scan\"", kPageWait));
      EXPECT_TRUE(near(zoom_level(app, *main), 1.0));
      const auto width = page_value(app, *ward, "return innerWidth;");
      ASSERT_TRUE(width);

      (void)app.run_on_main([&] { on_menu_event(app, "zoom-in"); });
      EXPECT_TRUE(near(zoom_level(app, *main), 1.1)) << zoom_level(app, *main);
      EXPECT_TRUE(near(zoom_level(app, *ward), 1.1)) << zoom_level(app, *ward);
      EXPECT_TRUE(near(zoom_level(app, *document), 1.0)) << zoom_level(app, *document);
      EXPECT_TRUE(near(shell->zoom.get(), 1.1));
      EXPECT_EQ(read_text(prefs), "{\n  \"zoom\": 1.1\n}");
      // The page sees it: its width in CSS pixels shrinks by the factor.
      EXPECT_TRUE(
          page_reaches(app, *ward, "return Math.round(" + *width + " / innerWidth * 100);", "110"));

      // A portal window opened later takes the zoom when its page has loaded.
      (void)page_value(app, *ward, "window.later = window.open('/later');");
      ASSERT_TRUE(eventually_on_main(
          app, [&] { return app.window("portal-3") != nullptr; }, kPageWait));
      const auto later = app.window("portal-3");
      ASSERT_TRUE(page_reaches(app, *later, "return document.title;", "\"Later\"", kPageWait));
      // Polled, because the level is applied only once the new page has loaded.
      EXPECT_TRUE(eventually_on_main(app, [&] { return near(zoom_level(app, *later), 1.1); }));
      EXPECT_TRUE(near(zoom_level(app, *document), 1.0));
    });
    return Ok{};
  });
  // Zero is expected, since ExitAtEnd exits with 0 when the task ends; failures show up through
  // the gtest assertions.
  EXPECT_EQ(h.run({}, std::chrono::seconds(120)).code, 0);
  fs::remove(prefs, ec);
}

TEST(GtkCoreMenu, OpenAtLoginSwitchesTheAutostartEntry) {
  Harness h;
  const auto shell = make_hospital_shell();
  h.builder().manage(shell);
  h.builder().login_item(
      std::make_shared<platform::XdgLoginItem>(shell->identifier, shell->flavour.product_name));
  h.builder().on_menu_event(on_menu_event);
  // The autostart entry is written under XDG_CONFIG_HOME, which the run must set, so the test's
  // own folder is the one checked.
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  ASSERT_NE(config_home, nullptr);
  const fs::path folder = fs::path(config_home) / "autostart";
  const fs::path entry = folder / "net.tavrin.desktop.hospital.desktop";
  std::error_code ec;
  fs::remove_all(folder, ec);
  std::shared_ptr<platform::MenuItem> item;
  h.builder().setup([&](App& app) -> VoidResult {
    // The real menu bar, as setup builds it.
    auto built = build_app_menu(app, about_info(app, *shell), false, *shell);
    if (!built) return unexpected(built.error());
    item = *built;
    // Given to the shell so the menu handler can set its tick from the state it reads back.
    shell->autostart_item.set(item);
    app.tasks().spawn([&] {
      const ExitAtEnd end(app);
      const auto click = [&] {
        (void)app.run_on_main([&] {
          g_action_group_activate_action(
              G_ACTION_GROUP(dynamic_cast<platform::GtkApp&>(app).gtk_application()),
              "menu.autostart", nullptr);
        });
      };
      // value_or picks the value that fails the check, so an item with no state never passes.
      EXPECT_EQ(item->is_checked().value_or(true), false);

      (void)app.run_on_main([&] { on_menu_event(app, "autostart"); });
      EXPECT_TRUE(fs::is_regular_file(entry));
      EXPECT_EQ(item->is_checked().value_or(false), true);
      const std::string text = read_text(entry);
      EXPECT_NE(text.find("\nName=Tavrin Hospital\n"), std::string::npos) << text;
      // The program itself, without arguments.
      EXPECT_NE(text.find("\nExec=\"" + platform::self_exe() + "\"\n"), std::string::npos) << text;

      // The menu's own click turns it off again.
      click();
      EXPECT_FALSE(fs::exists(entry));
      EXPECT_EQ(item->is_checked().value_or(true), false);

      // An entry that cannot be written: the click ticks the item, the state read back
      // clears it.
      fs::remove_all(folder, ec);
      // A plain file where the folder belongs, so the entry cannot be created; the click tries to
      // switch on, and the state read back unticks the item.
      std::ofstream(folder) << "not a folder";
      click();
      EXPECT_FALSE(fs::is_directory(folder));
      EXPECT_EQ(item->is_checked().value_or(true), false);
      // With the file gone, the same click creates the folder and the entry again.
      fs::remove(folder, ec);
      click();
      EXPECT_TRUE(fs::is_regular_file(entry));
      EXPECT_EQ(item->is_checked().value_or(false), true);
    });
    return Ok{};
  });
  EXPECT_EQ(h.run().code, 0);
  fs::remove_all(folder, ec);
}

}  // namespace
}  // namespace tavrin::test
