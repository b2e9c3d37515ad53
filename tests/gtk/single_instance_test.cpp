// Single instance on a private session bus: a second launch hands its arguments and working
// folder to the first and ends with status 0; an activation of the running program is a
// reopen.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "child.h"
#include "harness.h"

namespace tavrin::test {
namespace {

namespace fs = std::filesystem;
using platform::App;
using platform::RunEvent;
using VoidResult = Result<void, std::string>;

// The second launch finds the first through this bus name. The driver calls Activate at
// kObjectPath, which is the id with its dots turned into slashes.
constexpr const char* kAppId = "net.tavrin.test.SingleInstance";
constexpr const char* kObjectPath = "/net/tavrin/test/SingleInstance";

// Either instance: the first one records what reaches it; a second one never gets that far.
TAVRIN_CHILD(single_app) {
  // The shared folder: every file the test and the driver read is written here.
  const fs::path dir = args.at(2);
  platform::GtkPlatform platform(args);
  auto builder = platform.app_builder();
  // This runs in the first instance when a second one launches. It writes argv one per line, then
  // the cwd and the thread it ran on, and exits 0 so that the first instance ends.
  builder->single_instance([dir](App& app, std::vector<std::string> argv, std::string cwd) {
    std::string text;
    for (const auto& a : argv) text += a + "\n";
    write_file(dir / "received", text + "cwd=" + cwd + "\n");
    write_file(dir / "callback-thread", app.is_main_thread() ? "main" : "worker");
    app.exit(0);
  });
  builder->setup([dir](App&) -> VoidResult {
    // Each instance that reaches setup appends its pid, and the test counts the lines. "ready"
    // tells the driver that the first instance is up.
    append_line(dir / "setups", std::to_string(::getpid()));
    write_file(dir / "ready", "");
    return Ok{};
  });
  auto app = builder->build(platform::AppConfig{kAppId, "Tavrin Test", {}});
  if (!app) return 100;
  (*app)->run([dir](App&, RunEvent& e) {
    if (e.kind() == RunEvent::Kind::Reopen) write_file(dir / "reopened", "");
  });
}

// Runs inside dbus-run-session: the first instance, an activation, then a second launch.
TAVRIN_CHILD(single_driver) {
  const fs::path dir = args.at(2);
  const auto log = [&](const std::string& line) { append_line(dir / "driver-log", line); };
  Process first = start_process({self_path(), "--child=single_app", dir.string()});
  // Activate and the second launch need the first instance to own the name already, so the driver
  // waits for "ready" first.
  if (!wait_for_file(dir / "ready", std::chrono::seconds(30))) {
    log("first instance not ready");
    return 1;
  }
  const auto activated =
      run_process({"gdbus", "call", "--session", "--dest", kAppId, "--object-path", kObjectPath,
                   "--method", "org.freedesktop.Application.Activate", "@a{sv} {}"});
  log("activate " + std::to_string(activated.code) + " " + activated.err);
  // A missing reopen is only logged here. The test itself checks for the "reopened" file.
  if (!wait_for_file(dir / "reopened", std::chrono::seconds(10))) log("no reopen");

  fs::create_directories(dir / "elsewhere");
  ChildOptions in_elsewhere;
  in_elsewhere.cwd = (dir / "elsewhere").string();
  // The second launch runs from "elsewhere" with an argument that holds a space. This shows that
  // the arguments arrive as separate strings and that the cwd is the caller's, not the first
  // instance's.
  const auto second = run_process(
      {self_path(), "--child=single_app", dir.string(), "--hub", "two words"}, in_elsewhere);
  write_file(dir / "second-status", second.exited ? std::to_string(second.code) : "killed");
  const auto ended = wait_process(first, std::chrono::seconds(20));
  write_file(dir / "first-status", ended.exited ? std::to_string(ended.code) : "killed");
  log("first: " + ended.err);
  return 0;
}

TEST(GtkSingleInstance, ASecondLaunchHandsItsArgumentsToTheFirst) {
  std::string tmpl = (fs::temp_directory_path() / "tavrin-single-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const fs::path dir = tmpl;
  const auto r =
      run_process({"dbus-run-session", "--", self_path(), "--child=single_driver", dir.string()},
                  {{}, "", std::chrono::seconds(90)});
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.code, 0) << read_file(dir / "driver-log") << r.err;

  EXPECT_EQ(read_file(dir / "second-status"), "0");
  EXPECT_EQ(read_file(dir / "first-status"), "0") << read_file(dir / "driver-log");
  EXPECT_EQ(read_file(dir / "received"),
            self_path() + "\n--child=single_app\n" + dir.string() +
                "\n--hub\ntwo words\ncwd=" + (dir / "elsewhere").string() + "\n");
  // The handoff callback runs on a worker thread, not on the main thread.
  EXPECT_EQ(read_file(dir / "callback-thread"), "worker");
  EXPECT_TRUE(fs::exists(dir / "reopened")) << read_file(dir / "driver-log");
  // Only the first instance ran its setup.
  const std::string setups = read_file(dir / "setups");
  // One line means one setup, from the first instance only.
  EXPECT_EQ(std::count(setups.begin(), setups.end(), '\n'), 1) << setups;
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace tavrin::test
