// The supervisor under fire: its programs are killed at random for a while and its state file
// flips, then it is stopped. Nothing may be left: no child, no zombie, no stray program, no pid
// file.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "core/hub/supervisor.h"
#include "hub_fakes.h"
#include "spawners.h"
#include "test_clocks.h"

namespace tavrin::hub {
namespace {

using namespace std::chrono_literals;
using test::FakeHubFolders;

constexpr auto kChaosFor = 12s;

// The pid in a pid file, when it names a child of this process right now.
std::optional<pid_t> our_child(const std::string& pid_path) {
  const std::string text = test::read_text(pid_path);
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const pid_t pid = static_cast<pid_t>(std::strtol(text.c_str(), nullptr, 10));
  for (const pid_t child : test::child_pids())
    if (child == pid) return pid;
  return std::nullopt;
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
  std::thread supervisor([config = std::move(config)]() mutable { supervise(std::move(config)); });
  struct Joiner {
    std::thread& thread;
    std::atomic<bool>& stop;
    ~Joiner() {
      stop.store(true);
      if (thread.joinable()) thread.join();
    }
  } joiner{supervisor, *stop};

  std::mt19937 random(20240613);
  int kills = 0;
  const auto until = std::chrono::steady_clock::now() + kChaosFor;
  while (std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 180));
    switch (random() % 5) {
      case 0:
      case 1:
        if (const auto pid = our_child(dirs.pid_file("agent"))) kills += ::kill(*pid, SIGKILL) == 0;
        break;
      case 2:
        if (const auto pid = our_child(dirs.pid_file("orthanc")))
          kills += ::kill(*pid, random() % 2 ? SIGKILL : SIGTERM) == 0;
        break;
      case 3:
        test::write_text(dirs.data + "/hub-state.json",
                         random() % 2 ? R"({"orthanc_needed": false})" : "{");
        break;
      default: {
        std::error_code ec;
        std::filesystem::remove(dirs.data + "/hub-state.json", ec);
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
