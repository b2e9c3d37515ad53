/*
 * Tests the hub supervisor, which runs the agent's set-up, then the agent and the image server. It
 * keeps their pid files and shared status, retries failures and stops the programs in order.
 * Supervision builds a SupervisorConfig from fake program folders, a shared stop flag and status,
 * a clock and a spawner. It runs that config on a test::SupervisorThread, ended in its destructor
 * at the latest. Tests script the fakes through control lines, then read the events the fakes
 * recorded and the shared status. The clock decides how long retry waits take, and ManualClock
 * lets a test see and react to each sleep.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/hub/supervisor.h"
#include "eventually.h"
#include "hub_fakes.h"
#include "shell/linux/spawn.h"
#include "spawners.h"
#include "supervisor_thread.h"
#include "test_clocks.h"

namespace tavrin::hub {
namespace {

using namespace std::chrono_literals;
using test::FakeHubFolders;
namespace sfs = std::filesystem;

// Written to the agent's stdin; tests compare it verbatim with the line the fake recorded.
constexpr const char* kPayload =
    R"({"hub_key":"dGVzdCBrZXkgb25seSwgbm90IGEgcmVhbCBodWIga2V5IQ=="})";
constexpr const char* kGoodSetup =
    R"(setup.stdout=preparing\n{"ok":true,"orthanc_config":"cfg"}\n)";
// Error expected once the agent has failed repeatedly.
constexpr const char* kKeepsStopping = "the agent keeps stopping (see logs\\hub-agent.log)";
// Error expected once the image server has failed repeatedly.
constexpr const char* kServerKeepsStopping =
    "the image server keeps stopping (another program on port 4242 or 8042?)";

using test::eventually;

// Returns the pid text after "<role> start " in the nth such event, or empty when there are fewer.
// The 7 is the length of " start ".
std::string pid_of(const std::string& program, const std::string& role, int nth = 1) {
  int seen = 0;
  for (const auto& e : FakeHubFolders::events(program))
    if (e.rfind(role + " start ", 0) == 0 && ++seen == nth) return e.substr(role.size() + 7);
  return {};
}

// A supervisor thread over fake programs; stopped and joined at the end at the latest.
class Supervision {
 public:
  // The default FastClock keeps retry waits short. Passing false for orthanc_workdir leaves the
  // image server's working folder unmade.
  explicit Supervision(std::shared_ptr<Clock> clock = std::make_shared<test::FastClock>(20),
                       bool orthanc_workdir = true)
      : dirs(orthanc_workdir), clock_(std::move(clock)) {}
  ~Supervision() { end(); }

  // storage becomes set-up's --storage argument when given. stop and status are shared with the
  // thread, so the test can read and stop it from outside.
  void start(std::optional<std::string> storage = std::nullopt) {
    thread_.emplace(SupervisorConfig{dirs.resources, dirs.data, kPayload, std::move(storage), stop,
                                     status, clock_, spawner});
  }
  // Destroys the thread wrapper; calling it again does nothing.
  void end() { thread_.reset(); }
  // Waits for a thread that something else stops.
  void join() {
    // Only waits, so something else must stop the thread first, such as a clock callback setting
    // the stop flag.
    if (thread_) thread_->join();
  }
  HubStatus get() const { return status->get(); }

  FakeHubFolders dirs;
  StopFlag stop = std::make_shared<std::atomic<bool>>(false);
  SharedStatus status = std::make_shared<Guarded<HubStatus>>();
  std::shared_ptr<platform::Spawner> spawner = test::linux_spawner();

 private:
  std::shared_ptr<Clock> clock_;
  std::optional<test::SupervisorThread> thread_;
};

TEST(HubSupervisor, RunsBothProgramsAndStopsThemInOrder) {
  Supervision s;
  // The extra control line gives the fake agent a state to report, which the supervisor puts in
  // status.state.
  FakeHubFolders::control(s.dirs.agent(),
                          {kGoodSetup, R"(agent.state={"agent_state":"online","facility":"F"})"});
  // A storage path with a space checks that it reaches set-up as one argument.
  s.start("/images here");
  ASSERT_TRUE(eventually([&] {
    const auto st = s.get();
    return st.agent_running && st.orthanc_running && st.state;
  })) << s.get().error.value_or("");
  const HubStatus running = s.get();
  EXPECT_EQ(running.error, std::nullopt);
  EXPECT_EQ(running.state->agent_state, "online");
  EXPECT_EQ(running.state->facility, "F");

  const std::string agent = s.dirs.agent(), orthanc = s.dirs.orthanc();
  // Events can arrive after the status changes, so each one is awaited.
  const auto saw = [](const std::string& program, const std::string& event) {
    return eventually([&] { return FakeHubFolders::has(program, event); });
  };
  for (const std::string& e : std::vector<std::string>{
           "setup arg hub-setup", "setup arg --data-dir", "setup arg " + s.dirs.data,
           "setup arg --resources", "setup arg " + s.dirs.resources, "setup arg --storage",
           "setup arg /images here", "agent arg hub", std::string("agent stdin ") + kPayload})
    EXPECT_TRUE(saw(agent, e)) << e;
  EXPECT_TRUE(saw(orthanc, "orthanc arg cfg"));
  // The image server runs with data/orthanc as its working folder.
  EXPECT_TRUE(saw(orthanc, "orthanc cwd " + s.dirs.data + "/orthanc"));
  EXPECT_EQ(FakeHubFolders::count(agent, "setup start"), 1);
  // Each pid file holds the pid the fake recorded at its start.
  EXPECT_EQ(test::read_text(s.dirs.pid_file("agent")), pid_of(agent, "agent"));
  EXPECT_EQ(test::read_text(s.dirs.pid_file("orthanc")), pid_of(orthanc, "orthanc"));
  EXPECT_TRUE(sfs::exists(s.dirs.data + "/logs/hub-agent.log"));
  EXPECT_TRUE(sfs::exists(s.dirs.data + "/logs/hub-orthanc.log"));

  // Ending the thread stops both programs; the agent's stop begins with its stdin closed.
  s.end();
  EXPECT_TRUE(FakeHubFolders::has(agent, "agent term stdin-closed"));
  EXPECT_TRUE(FakeHubFolders::has(orthanc, "orthanc term"));
  EXPECT_FALSE(sfs::exists(s.dirs.pid_file("agent")));
  EXPECT_FALSE(sfs::exists(s.dirs.pid_file("orthanc")));
  const HubStatus stopped = s.get();
  EXPECT_FALSE(stopped.agent_running);
  EXPECT_FALSE(stopped.orthanc_running);
  EXPECT_EQ(stopped.state, running.state) << "the last state stays";
  EXPECT_TRUE(test::child_pids().empty());
}

// The time of a fake's SIGTERM on the monotonic clock, in milliseconds; -1 when none came.
long long term_at(const std::string& program, const std::string& role) {
  // Only the first matching event counts; its number is read with stoll.
  const std::string prefix = role + " term at ";
  for (const auto& e : FakeHubFolders::events(program))
    if (e.rfind(prefix, 0) == 0) return std::stoll(e.substr(prefix.size()));
  return -1;
}

// Read from the same monotonic clock as the fakes' term times, so the two can be subtracted.
long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// At the stop the agent gets SIGTERM first and the image server only once the agent has ended:
// after the agent's whole grace when it ignores the signal, at once when it ends.
TEST(HubSupervisor, TheImageServerIsStoppedOnlyOnceTheAgentHasEnded) {
  struct Case {
    bool agent_ignores_term;
    long long least_gap_ms, most_gap_ms;
  };
  // When the agent ignores SIGTERM, the image server's term comes 6 to 7 s after the agent's, the
  // whole grace; when the agent obeys, within 1 s.
  for (const Case c : {Case{true, 6000, 7000}, Case{false, 0, 1000}}) {
    SCOPED_TRACE(c.agent_ignores_term);
    // The real steady clock, held with a no-op deleter, since these gaps are measured in real
    // time.
    Supervision s(std::shared_ptr<Clock>(&steady_clock(), [](Clock*) {}));
    std::vector<std::string> agent_control = {kGoodSetup};
    if (c.agent_ignores_term) agent_control.emplace_back("agent.ignore_term=1");
    FakeHubFolders::control(s.dirs.agent(), agent_control);
    s.start();
    ASSERT_TRUE(eventually([&] {
      const auto st = s.get();
      return st.agent_running && st.orthanc_running;
    }));
    const long long stopped = now_ms();
    s.end();
    const long long agent = term_at(s.dirs.agent(), "agent");
    const long long orthanc = term_at(s.dirs.orthanc(), "orthanc");
    ASSERT_GE(agent, 0);
    ASSERT_GE(orthanc, 0);
    EXPECT_LE(agent - stopped, 300) << "the stop is noticed within a 200 ms step";
    EXPECT_GE(orthanc - agent, c.least_gap_ms);
    EXPECT_LT(orthanc - agent, c.most_gap_ms);
    EXPECT_TRUE(test::child_pids().empty());
  }
}

TEST(HubSupervisor, SetUpFailuresAreShownAndNothingStarts) {
  struct Case {
    std::vector<std::string> control;
    std::string error;
    bool remove_program = false;
  };
  // Expected errors in order: the last stderr line, an empty reason, an answer followed by a line
  // that is not ok, trailing text after the JSON, and a missing program.
  const std::vector<Case> cases = {
      {{"setup.exit_code=1", "setup.stderr=first\\nlast\\n"}, "set-up failed: last"},
      {{"setup.exit_code=1"}, "set-up failed: "},
      {{R"(setup.stdout={"ok":true,"orthanc_config":"cfg"}\n{"ok":false}\n)"},
       "set-up gave no image server settings"},
      {{R"(setup.stdout={"ok":true,"orthanc_config":"cfg"} more\n)"},
       "set-up gave no image server settings"},
      {{}, "could not start (No such file or directory (os error 2))", true},
  };
  for (const auto& c : cases) {
    Supervision s;
    FakeHubFolders::control(s.dirs.agent(), c.control);
    if (c.remove_program) sfs::remove(s.dirs.agent());
    s.start();
    EXPECT_TRUE(eventually([&] { return s.get().error == c.error; })) << s.get().error.value_or("");
    // Only the cases whose program exists check that set-up ran again.
    if (!c.remove_program) {
      EXPECT_TRUE(eventually([&] {
        return FakeHubFolders::count(s.dirs.agent(), "setup start") >= 2;
      })) << "retried";
    }
    s.end();
    EXPECT_EQ(FakeHubFolders::count(s.dirs.agent(), "agent start"), 0);
    EXPECT_EQ(FakeHubFolders::count(s.dirs.orthanc(), "orthanc start"), 0);
    EXPECT_EQ(s.get().state, std::nullopt);
    // The error stays in the status after the stop.
    EXPECT_EQ(s.get().error, c.error);
    EXPECT_FALSE(sfs::exists(s.dirs.pid_file("agent")));
  }
}

TEST(HubSupervisor, SetUpRetriesWaitLongerEachTime) {
  auto clock = std::make_shared<test::ManualClock>();
  Supervision s(clock);
  // Set-up fails five times and then succeeds.
  FakeHubFolders::control(s.dirs.agent(), {"setup.fail_first=5", kGoodSetup});
  std::map<int, Clock::duration> slept_after;  // by the number of set-up runs so far
  std::map<int, std::string> error_after;
  // Each sleep is charged to the number of set-up runs so far, so the maps hold the wait and the
  // error after each failure: 2, 4, 8, 16 and 32 s, doubling from 2.
  clock->on_sleep([&](Clock::duration d) {
    const int runs = FakeHubFolders::count(s.dirs.agent(), "setup start");
    slept_after[runs] += d;
    error_after[runs] = s.get().error.value_or("");
    // Stops once 2 s have passed after the sixth, successful run, or after ten minutes of clock
    // time if the count never gets there.
    if ((runs == 6 && slept_after[6] >= 2s) || clock->slept() > 10min) s.stop->store(true);
  });
  s.start();
  s.join();
  EXPECT_EQ(slept_after[1], 2s);
  EXPECT_EQ(slept_after[2], 4s);
  EXPECT_EQ(slept_after[3], 8s);
  EXPECT_EQ(slept_after[4], 16s);
  EXPECT_EQ(slept_after[5], 32s);
  EXPECT_EQ(error_after[5], "set-up failed: attempt 5 failed");
  EXPECT_EQ(error_after[6], "") << "the successful set-up clears the error";
  EXPECT_TRUE(test::child_pids().empty());
}

TEST(HubSupervisor, StopDuringTheSetUpWaitEndsAtOnce) {
  Supervision s(std::make_shared<test::FastClock>(1));
  FakeHubFolders::control(s.dirs.agent(), {"setup.exit_code=1"});
  sfs::create_directories(s.dirs.data + "/run");
  // A pid file that holds no pid; because the stop comes during the wait, it must be left as it
  // is.
  test::write_text(s.dirs.pid_file("orthanc"), "not a pid");
  s.start();
  ASSERT_TRUE(eventually([&] { return s.get().error.has_value(); }));
  const auto before = std::chrono::steady_clock::now();
  s.end();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s) << "the 2 s wait is left early";
  EXPECT_EQ(test::read_text(s.dirs.pid_file("orthanc")), "not a pid");
  // Only one set-up run happens before the stop cuts the wait short.
  EXPECT_EQ(FakeHubFolders::count(s.dirs.agent(), "setup start"), 1);
  EXPECT_EQ(FakeHubFolders::count(s.dirs.agent(), "agent start"), 0);
}

TEST(HubSupervisor, ASetUpThatNeverEndsIsEndedByTheStop) {
  for (const bool ignores_term : {false, true}) {
    Supervision s;
    // With ignores_term the set-up also ignores SIGTERM, and the stop must still leave no child
    // behind.
    FakeHubFolders::control(s.dirs.agent(),
                            {"setup.hang=1", ignores_term ? "setup.ignore_term=1" : ""});
    s.start();
    // Waits for a nonzero count of set-up starts.
    ASSERT_TRUE(eventually([&] { return FakeHubFolders::count(s.dirs.agent(), "setup start"); }));
    s.end();
    EXPECT_TRUE(FakeHubFolders::has(s.dirs.agent(), "setup term"));
    EXPECT_TRUE(test::child_pids().empty()) << "killed and reaped";
    EXPECT_EQ(s.get(), HubStatus{}) << "a run cut short by the stop is no failure";
    EXPECT_EQ(FakeHubFolders::count(s.dirs.agent(), "agent start"), 0);
  }
}

TEST(HubSupervisor, ASetUpThatLeavesAHelperHoldingItsOutputIsOver) {
  Supervision s;
  // A set-up script that answers and leaves a sleeper with its output; the service run is the
  // fake's.
  sfs::create_symlink(test::fake_hub_path(), s.dirs.resources + "/agent-fake");
  sfs::remove(s.dirs.agent());
  // The script answers set-up while leaving a background sleep holding its output, and hands every
  // other call to the fake through exec.
  test::write_text(s.dirs.agent(),
                   "#!/bin/sh\n"
                   "case \"$1\" in\n"
                   "hub-setup) export TAVRIN_TEST_MARK=\"$0\"; sleep 1000 &\n"
                   "  echo '{\"ok\":true,\"orthanc_config\":\"cfg\"}' ;;\n"
                   "*) exec \"$(dirname \"$0\")/agent-fake\" \"$@\" ;;\n"
                   "esac\n");
  // owner_all makes the script executable.
  sfs::permissions(s.dirs.agent(), sfs::perms::owner_all);
  s.start();
  EXPECT_TRUE(eventually([&] { return s.get().agent_running && s.get().orthanc_running; }))
      << s.get().error.value_or("");
  // The fake notes its arguments once it runs, which may come after the state says so.
  EXPECT_TRUE(eventually([&] { return FakeHubFolders::has(s.dirs.orthanc(), "orthanc arg cfg"); }));
  s.end();
  // No process that mentions the fakes' root, the sleeper set-up left included, may remain after
  // the stop.
  EXPECT_TRUE(test::processes_mentioning(s.dirs.root).empty());
}

TEST(HubSupervisor, TheImageServerFollowsTheAgentsState) {
  Supervision s;
  FakeHubFolders::control(s.dirs.agent(), {kGoodSetup});
  s.start();
  const std::string orthanc = s.dirs.orthanc();
  ASSERT_TRUE(eventually([&] { return s.get().agent_running && s.get().orthanc_running; }));
  // The fake notes its start once it listens for SIGTERM.
  ASSERT_TRUE(eventually([&] { return FakeHubFolders::count(orthanc, "orthanc start") == 1; }));

  // Writing the state file by hand turns the image server off.
  test::write_text(s.dirs.data + "/hub-state.json", R"({"orthanc_needed": false})");
  ASSERT_TRUE(eventually([&] { return !s.get().orthanc_running; }));
  EXPECT_TRUE(FakeHubFolders::has(orthanc, "orthanc term"));
  EXPECT_FALSE(sfs::exists(s.dirs.pid_file("orthanc")));
  EXPECT_TRUE(s.get().agent_running);
  EXPECT_EQ(s.get().error, std::nullopt);
  ASSERT_TRUE(s.get().state);
  EXPECT_FALSE(s.get().state->orthanc_needed);

  // An unreadable state counts as needed, and so does none at all.
  test::write_text(s.dirs.data + "/hub-state.json", R"({"orthanc_needed": false, "pending": -1})");
  ASSERT_TRUE(eventually([&] { return s.get().orthanc_running; }));
  EXPECT_EQ(s.get().state, std::nullopt);
  EXPECT_TRUE(eventually([&] { return FakeHubFolders::count(orthanc, "orthanc start") == 2; }));
  test::write_text(s.dirs.data + "/hub-state.json", R"({"orthanc_needed": false})");
  ASSERT_TRUE(eventually([&] { return !s.get().orthanc_running; }));
  // Removing the file has the same effect as an unreadable one.
  sfs::remove(s.dirs.data + "/hub-state.json");
  ASSERT_TRUE(eventually([&] { return s.get().orthanc_running; }));
  EXPECT_TRUE(eventually([&] { return FakeHubFolders::count(orthanc, "orthanc start") == 3; }));
  // The pid file now names the third start's pid.
  EXPECT_EQ(test::read_text(s.dirs.pid_file("orthanc")), pid_of(orthanc, "orthanc", 3));
}

TEST(HubSupervisor, AnAgentThatKeepsExitingIsNamed) {
  Supervision s;
  // exit_after_ms=0 makes the agent end at once on every start.
  FakeHubFolders::control(s.dirs.agent(), {kGoodSetup, "agent.exit_after_ms=0"});
  s.start();
  ASSERT_TRUE(eventually([&] { return s.get().error == kKeepsStopping; }))
      << s.get().error.value_or("");
  // At least three starts happen before the error is shown.
  EXPECT_GE(FakeHubFolders::count(s.dirs.agent(), "agent start"), 3);
  EXPECT_TRUE(s.get().orthanc_running);
}

// An agent that ends by itself leaves a helper that ignores SIGTERM: the agent starts again only
// once its group's grace has ended the helper, never beside it.
TEST(HubSupervisor, AnAgentStartsAgainOnlyOnceWhatItLeftHasEnded) {
  Supervision s;
  // The agent forks a helper that ignores SIGTERM, then exits by itself after 300 ms.
  FakeHubFolders::control(s.dirs.agent(), {kGoodSetup, "agent.fork=1",
                                           "agent.helper_ignore_term=1", "agent.exit_after_ms=300"});
  s.start();
  ASSERT_TRUE(eventually([&] { return FakeHubFolders::count(s.dirs.agent(), "agent helper") >= 1; }));
  pid_t helper = 0;
  // The helper's pid follows "agent helper " (13 characters); events containing term are skipped.
  for (const auto& e : FakeHubFolders::events(s.dirs.agent()))
    if (e.rfind("agent helper ", 0) == 0 && e.find("term") == std::string::npos)
      helper = static_cast<pid_t>(std::stol(e.substr(13)));
  ASSERT_GT(helper, 0);
  // Up to 20 s, since the restart waits out the group's grace.
  ASSERT_TRUE(eventually([&] { return FakeHubFolders::count(s.dirs.agent(), "agent start") >= 2; },
                         20s));
  const std::string stat = test::read_text("/proc/" + std::to_string(helper) + "/stat");
  EXPECT_TRUE(stat.empty() || stat.find(") Z") != std::string::npos)
      << "the first agent's helper runs beside the second agent";
  EXPECT_TRUE(FakeHubFolders::has(s.dirs.agent(), "agent helper term"));
}

TEST(HubSupervisor, AnImageServerWithoutItsWorkingFolderIsNamed) {
  Supervision s(std::make_shared<test::FastClock>(20), /*orthanc_workdir=*/false);
  FakeHubFolders::control(s.dirs.agent(), {kGoodSetup});
  s.start();
  // First the spawn error appears, then, after repeated failures, the keeps-stopping message.
  ASSERT_TRUE(eventually([&] {
    return s.get().error ==
           "the image server did not start (No such file or directory (os error 2))";
  })) << s.get().error.value_or("");
  ASSERT_TRUE(eventually([&] { return s.get().error == kServerKeepsStopping; }))
      << s.get().error.value_or("");
  EXPECT_TRUE(s.get().agent_running);
  EXPECT_FALSE(s.get().orthanc_running);
  EXPECT_EQ(FakeHubFolders::count(s.dirs.orthanc(), "orthanc start"), 0);
}

// The set-up and the agent are one program, so only a refusing spawner shows an agent that
// cannot be started once its set-up has answered: the system's words reach the status, the
// failures count as restarts, and the image server runs meanwhile.
TEST(HubSupervisor, AnAgentThatCannotBeSpawnedIsNamed) {
  Supervision s;
  // Refuses only commands whose first argument is hub, the agent's service run, so set-up still
  // runs.
  auto refusing = std::make_shared<test::RefusingSpawner>(
      [](const Command& c) { return !c.args.empty() && c.args.front() == "hub"; },
      "Resource temporarily unavailable (os error 11)");
  s.spawner = refusing;
  FakeHubFolders::control(s.dirs.agent(), {kGoodSetup});
  s.start();
  ASSERT_TRUE(eventually([&] {
    return s.get().error ==
           "the agent did not start (Resource temporarily unavailable (os error 11))";
  })) << s.get().error.value_or("");
  ASSERT_TRUE(eventually([&] { return s.get().error == kKeepsStopping; }))
      << s.get().error.value_or("");
  // At least three refusals, each counted as a restart, before the keeps-stopping error.
  EXPECT_GE(refusing->refusals(), 3);
  EXPECT_EQ(FakeHubFolders::count(s.dirs.agent(), "setup start"), 1);
  EXPECT_EQ(FakeHubFolders::count(s.dirs.agent(), "agent start"), 0);
  EXPECT_FALSE(s.get().agent_running);
  EXPECT_TRUE(s.get().orthanc_running);
  EXPECT_FALSE(sfs::exists(s.dirs.pid_file("agent")));
}

TEST(HubSupervisor, ClearsWhatAnEarlierRunLeftBehind) {
  Supervision s;
  FakeHubFolders::control(s.dirs.agent(), {kGoodSetup});
  // Programs of an "earlier run", still going, named in the pid files.
  std::vector<Process> stale;
  for (const auto& program : {s.dirs.agent(), s.dirs.orthanc()}) {
    // Started directly, outside the supervisor, as left-overs with the single argument left-over.
    Command c{program, {"left-over"}, std::nullopt, Stdio::null(), {}, {}};
    // value() throws if the spawn failed, ending the test there.
    stale.push_back(std::move(spawn(c).value()));
  }
  sfs::create_directories(s.dirs.data + "/run");
  ASSERT_TRUE(eventually([&] {
    return FakeHubFolders::count(s.dirs.orthanc(), "orthanc start") == 1 &&
           FakeHubFolders::count(s.dirs.agent(), "orthanc start") == 1;
  }));
  test::write_text(s.dirs.pid_file("agent"), std::to_string(stale[0].pid()));
  // A pid followed by a newline must be understood as well.
  test::write_text(s.dirs.pid_file("orthanc"), std::to_string(stale[1].pid()) + "\n");
  s.start();
  for (auto& p : stale) {
    // Each stale process must be ended by the supervisor before the test goes on.
    ASSERT_TRUE(p.wait());
    EXPECT_TRUE(WIFEXITED(*p.wait_status())) << "ended by SIGTERM";
  }
  ASSERT_TRUE(eventually([&] { return s.get().agent_running && s.get().orthanc_running; }));
  // The agent pid file is then rewritten with the new agent's pid.
  EXPECT_TRUE(eventually([&] {
    return test::read_text(s.dirs.pid_file("agent")) == pid_of(s.dirs.agent(), "agent");
  }));
}

}  // namespace
}  // namespace tavrin::hub
