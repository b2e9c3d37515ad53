// How the process ends: with the exit code, at once when the loop is gone, with an abort when
// setup fails, and by starting the program again on restart.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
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

// Builds and runs the real app of a child; prints each run event on a line of its own.
[[noreturn]] void run_app(const std::vector<std::string>& args, platform::SetupFn setup,
                          platform::RunEventFn also = {}, bool single_instance = false) {
  platform::GtkPlatform platform(args);
  auto builder = platform.app_builder();
  if (single_instance) builder->single_instance([](App&, std::vector<std::string>, std::string) {});
  builder->setup(std::move(setup));
  auto app = builder->build(platform::AppConfig{"net.tavrin.test.Process", "Tavrin Test", {}});
  if (!app) {
    std::fprintf(stderr, "build: %s\n", app.error().c_str());
    std::_Exit(100);
  }
  (*app)->run([also](App& a, RunEvent& e) {
    std::printf("%s\n", describe(e).c_str());
    std::fflush(stdout);
    if (also) also(a, e);
  });
}

TAVRIN_CHILD(exit_code) {
  run_app(args, [](App& app) -> VoidResult {
    app.tasks().spawn([&app] { app.exit(7); });
    return Ok{};
  });
}

TAVRIN_CHILD(exit_in_exit) {
  run_app(
      args,
      [](App& app) -> VoidResult {
        app.exit(3);
        return Ok{};
      },
      [](App& app, RunEvent& e) {
        if (e.kind() != RunEvent::Kind::Exit) return;
        app.exit(9);  // no loop to take it any more: the process ends here
        std::printf("after\n");
      });
}

TAVRIN_CHILD(setup_fails) {
  run_app(args, [](App&) -> VoidResult { return unexpected("no menu bar"); });
}

TEST(GtkProcess, EndsWithTheExitCode) {
  const auto r = run_child("exit_code", {});
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.code, 7);
  EXPECT_EQ(r.out, "exit-requested 7\nexit\n");
}

TEST(GtkProcess, ExitWithoutALoopEndsAtOnce) {
  const auto r = run_child("exit_in_exit", {});
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.code, 9);
  EXPECT_EQ(r.out, "exit-requested 3\nexit\n");
}

TEST(GtkProcess, AFailedSetupAborts) {
  const auto r = run_child("setup_fails", {});
  EXPECT_FALSE(r.exited);
  EXPECT_EQ(r.signal, SIGABRT);
  EXPECT_NE(r.err.find("Failed to setup app: no menu bar\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

// Restart: the first run asks for it from a task; the second writes what it was started with.
TAVRIN_CHILD(restart) {
  const fs::path dir = args.at(2);
  const bool first = !fs::exists(dir / "first-pid");
  if (first) {
    write_file(dir / "first-pid", std::to_string(::getpid()));
  } else {
    std::string text;
    for (const auto& a : args) text += a + "\n";
    write_file(dir / "second-args", text);
    write_file(dir / "second-pid", std::to_string(::getpid()));
  }
  run_app(
      args,
      [first](App& app) -> VoidResult {
        if (first) {
          app.tasks().spawn([&app] {
            app.restart();
            std::printf("restart returned\n");
          });
        } else {
          app.exit(0);
        }
        return Ok{};
      },
      {}, std::getenv("TAVRIN_TEST_SINGLE") != nullptr);
}

// The run-event lines of a child's output; services on a private bus may print there too.
std::string event_lines(const std::string& out) {
  std::string lines;
  std::size_t start = 0;
  while (start < out.size()) {
    const auto end = out.find('\n', start);
    const auto line = out.substr(start, end == std::string::npos ? end : end - start + 1);
    if (line.starts_with("exit") || line.starts_with("restart") || line.starts_with("reopen"))
      lines += line;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

class GtkRestart : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "tavrin-restart-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

TEST_F(GtkRestart, StartsTheProgramAgainWithTheSameArguments) {
  // Under its own session bus and as a single instance: the new process must not find the
  // old one still holding the name.
  const std::vector<std::string> args{
      "dbus-run-session", "--", self_path(), "--child=restart", dir_.string(), "two words", "--x"};
  const auto r = run_process(args, {{{"TAVRIN_TEST_SINGLE", "1"}}, "", std::chrono::seconds(60)});
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(event_lines(r.out), "exit-requested 2147483647\nexit\nexit-requested 0\nexit\n");
  EXPECT_EQ(read_file(dir_ / "second-args"),
            self_path() + "\n--child=restart\n" + dir_.string() + "\ntwo words\n--x\n");
  EXPECT_EQ(read_file(dir_ / "first-pid"), read_file(dir_ / "second-pid"));
}

// An update replaces the program file while it runs; the restart must start the new file.
TAVRIN_CHILD(restart_replaced) {
  const fs::path dir = args.at(2);
  struct stat own {};
  ::stat("/proc/self/exe", &own);
  const bool first = !fs::exists(dir / "old-inode");
  if (first) {
    write_file(dir / "old-inode", std::to_string(own.st_ino));
    const fs::path program = args.at(0);
    fs::copy_file(program, dir / "program.new");
    fs::rename(dir / "program.new", program);
  } else {
    const bool replaced = std::to_string(own.st_ino) != read_file(dir / "old-inode");
    write_file(dir / "result", replaced ? "new program" : "old program");
  }
  run_app(args, [first](App& app) -> VoidResult {
    if (first) {
      app.restart();  // from the main thread: queued
    } else {
      app.exit(0);
    }
    return Ok{};
  });
}

TEST_F(GtkRestart, StartsTheProgramFileThatIsThereNow) {
  const fs::path program = dir_ / "program";
  fs::copy_file(self_path(), program);
  const auto r = run_process({program.string(), "--child=restart_replaced", dir_.string()});
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(read_file(dir_ / "result"), "new program");
}

}  // namespace
}  // namespace tavrin::test
