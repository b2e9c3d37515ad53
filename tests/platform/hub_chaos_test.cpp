// The supervisor under fire: its programs are killed in a seeded random order and its state file
// flips, then it is stopped. Nothing may be left: no child, no zombie, no stray program, no pid
// file. Each step waits for the supervisor to have answered the last one, not for a time.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <thread>

#include "core/hub/supervisor.h"
#include "eventually.h"
#include "hub_fakes.h"
#include "spawners.h"
#include "supervisor_thread.h"
#include "test_clocks.h"

namespace tavrin::hub {
namespace {

using namespace std::chrono_literals;
using test::FakeHubFolders;

constexpr int kRounds = 40;
// A restart after quick kills waits out the longest back-off: 60 s, 1.5 s on the fast clock.
constexpr auto kAnswerWithin = 15s;

// The pid in a pid file, when it names a live (not yet ended) program of this test right now: one
// whose command line names the test's folder, `root`.
std::optional<pid_t> our_child(const std::string& pid_path, const std::string& root) {
  const std::string text = test::read_text(pid_path);
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const pid_t pid = static_cast<pid_t>(std::strtol(text.c_str(), nullptr, 10));
  const std::string proc = "/proc/" + std::to_string(pid);
  const std::string stat = test::read_text(proc + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z')
    return std::nullopt;
  if (test::read_text(proc + "/cmdline").find(root) == std::string::npos) return std::nullopt;
  return pid;
}

// Waits until the pid file names a running program other than `not_this` (the one just killed).
std::optional<pid_t> next_child(const std::string& pid_path, const std::string& root,
                                pid_t not_this) {
  std::optional<pid_t> found;
  test::eventually(
      [&] {
        found = our_child(pid_path, root);
        return found && *found != not_this;
      },
      kAnswerWithin);
  if (found && *found == not_this) return std::nullopt;
  return found;
}

// Waits until the fake `program` that runs as `pid` has said it started: a kill between its spawn
// and that line would end a program that never ran, and its start would go uncounted.
bool has_started(const std::string& program, std::string_view role, pid_t pid) {
  const std::string line = std::string(role) + " start " + std::to_string(pid);
  return test::eventually([&] { return FakeHubFolders::has(program, line); }, kAnswerWithin);
}

TEST(HubChaos, NothingIsLeftAfterRandomKillsAndAStop) {
  FakeHubFolders dirs;
  FakeHubFolders::control(dirs.agent(), {R"(setup.stdout={"ok":true,"orthanc_config":"c"}\n)",
                                         "agent.exit_after_ms=700", "orthanc.ignore_term=1"});
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto status = std::make_shared<Guarded<HubStatus>>();
  SupervisorConfig config{dirs.resources,
                          dirs.data,
                          "{\"hub_key\":\"x\"}",
                          std::nullopt,
                          stop,
                          status,
                          std::make_shared<test::FastClock>(40),
                          test::linux_spawner()};
  test::SupervisorThread supervisor(std::move(config));

  std::mt19937 random(20240613);
  int kills = 0;
  pid_t agent_killed = 0;
  pid_t orthanc_killed = 0;
  // The image server is wanted unless the state file says it is not (no file or a broken one
  // leaves it wanted).
  bool orthanc_wanted = true;
  const auto orthanc_settled = [&] {
    return orthanc_wanted
               ? next_child(dirs.pid_file("orthanc"), dirs.root, orthanc_killed).has_value()
               : test::eventually(
                     [&] { return !std::filesystem::exists(dirs.pid_file("orthanc")); },
                     kAnswerWithin);
  };
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    switch (random() % 5) {
      case 0:
      case 1: {
        const auto pid = next_child(dirs.pid_file("agent"), dirs.root, agent_killed);
        ASSERT_TRUE(pid) << "the agent was not started again";
        ASSERT_TRUE(has_started(dirs.agent(), "agent", *pid));
        if (::kill(*pid, SIGKILL) == 0) {
          ++kills;
          agent_killed = *pid;
        }
        break;
      }
      case 2:
        if (orthanc_wanted) {
          const auto pid = next_child(dirs.pid_file("orthanc"), dirs.root, orthanc_killed);
          ASSERT_TRUE(pid) << "the image server was not started again";
          ASSERT_TRUE(has_started(dirs.orthanc(), "orthanc", *pid));
          // It ignores SIGTERM, so only SIGKILL ends it.
          const bool hard = random() % 2;
          if (::kill(*pid, hard ? SIGKILL : SIGTERM) == 0) {
            ++kills;
            if (hard) orthanc_killed = *pid;
          }
        }
        break;
      case 3: {
        const bool not_needed = random() % 2;
        test::write_text(dirs.data + "/hub-state.json",
                         not_needed ? R"({"orthanc_needed": false})" : "{");
        orthanc_wanted = !not_needed;
        ASSERT_TRUE(orthanc_settled()) << "the image server did not follow the state file";
        break;
      }
      default: {
        std::error_code ec;
        std::filesystem::remove(dirs.data + "/hub-state.json", ec);
        orthanc_wanted = true;
        ASSERT_TRUE(orthanc_settled()) << "the image server did not follow the state file";
      }
    }
  }
  const auto before = std::chrono::steady_clock::now();
  stop->store(true);
  supervisor.join();

  EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
  EXPECT_GT(kills, 10) << "the test did not do what it says";
  EXPECT_GT(FakeHubFolders::count(dirs.agent(), "agent start"), 5);
  EXPECT_GT(FakeHubFolders::count(dirs.orthanc(), "orthanc start"), 3);
  EXPECT_TRUE(test::child_pids().empty()) << "a child or zombie is left";
  EXPECT_TRUE(test::processes_mentioning(dirs.root).empty()) << "a program is left running";
  EXPECT_FALSE(std::filesystem::exists(dirs.pid_file("agent")));
  EXPECT_FALSE(std::filesystem::exists(dirs.pid_file("orthanc")));
  const HubStatus last = status->get();
  EXPECT_FALSE(last.agent_running);
  EXPECT_FALSE(last.orthanc_running);
}

}  // namespace
}  // namespace tavrin::hub
