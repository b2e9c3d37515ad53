// The machines-hub window in the real shell: the fake hub agent serves the hub page on its
// fixed port, the window opens on it and the pairing code lands in the page's code field,
// focused and centred; a later code goes into the same window at once.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "child.h"
#include "core/hub/state.h"
#include "core/hub_window.h"
#include "core_shell.h"
#include "harness.h"
#include "hub_fakes.h"
#include "page_script.h"
#include "program_run.h"

namespace tavrin::test {
namespace {

using shell::App;
using VoidResult = Result<void, std::string>;

// The fake agent alone, serving the hub page; ended with the test.
struct HubAgent {
  HubAgent() {
    FakeHubFolders::control(dirs.agent(), {"agent.page=1"});
    process = start_process(
        {dirs.agent(), "hub", "--data-dir", dirs.data, "--resources", dirs.resources});
  }
  ~HubAgent() {
    if (process.pid > 0) ::kill(process.pid, SIGKILL);
    (void)wait_process(process, std::chrono::seconds(5));
  }
  // The page is served, or another program held the port already (the window opens on
  // whatever answers there).
  bool serving() const {
    return FakeHubFolders::has(dirs.agent(), "agent page 8099") ||
           FakeHubFolders::has(dirs.agent(), "agent page taken");
  }
  bool own_page() const { return FakeHubFolders::has(dirs.agent(), "agent page 8099"); }

  FakeHubFolders dirs;
  Process process;
};

TEST(GtkHubWindowPort8099, TheHubPageOpensWithThePairingCodeFilledIn) {
  HubAgent agent;
  ASSERT_TRUE(eventually([&] { return agent.serving(); }));
  if (!agent.own_page()) GTEST_SKIP() << "another program holds 127.0.0.1:8099";

  Harness h;
  const auto shell = make_hospital_shell();
  shell->version = "1.4.0";
  h.builder().manage(shell);
  const auto hub = std::make_shared<hub::Hub>(hub::Settings{true});
  h.builder().manage(hub);
  h.builder().setup([&](App& app) -> VoidResult {
    app.tasks().spawn([&] {
      const ExitAtEnd end(app);
      (void)app.run_on_main(
          [&] { hub::open_hub_window(app, shell, std::string("QRV-AB12-CD34-EF56")); });
      std::shared_ptr<shell::Window> window;
      ASSERT_TRUE(eventually_on_main(
          app, [&] { return (window = app.window("machines-hub")) != nullptr; }, kPageWait));
      const char* field =
          "const e = document.querySelector('input[name=\"code\"]');"
          " return [e.value, document.activeElement === e,"
          " Math.abs(e.getBoundingClientRect().top + e.offsetHeight / 2 - innerHeight / 2) < 40];";
      EXPECT_TRUE(
          page_reaches(app, *window, field, "[\"QRV-AB12-CD34-EF56\",true,true]", kPageWait));
      EXPECT_EQ(
          page_value(app, *window, "return document.querySelector('input[name=codes]').value;"),
          std::optional<std::string>("\"\""));
      EXPECT_EQ(
          page_value(app, *window, "return navigator.userAgent.endsWith('TavrinDesktop/1.4.0');"),
          std::optional<std::string>("true"));
      EXPECT_EQ(window->title().value_or(""), "Machines hub \u2014 Tavrin Hospital");
      // The page asks for a new window: refused.
      EXPECT_EQ(page_value(app, *window, "return window.open('http://127.0.0.1:8099/x') === null;"),
                std::optional<std::string>("true"));

      // A second link while the window is open: the new code, in the same window, at once.
      const auto labels_before = app.window_labels();
      (void)app.run_on_main(
          [&] { hub::open_hub_window(app, shell, std::string("QRV-ZZZZ-9999-AAAA")); });
      EXPECT_TRUE(page_reaches(app, *window, field, "[\"QRV-ZZZZ-9999-AAAA\",true,true]"));
      EXPECT_EQ(app.window_labels(), labels_before);
      EXPECT_FALSE(hub->pending_code.get());
    });
    return Ok{};
  });
  EXPECT_EQ(h.run({}, std::chrono::seconds(120)).code, 0);
}

}  // namespace
}  // namespace tavrin::test
