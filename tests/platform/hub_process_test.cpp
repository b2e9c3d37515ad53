/*
 * Drives the hub's process layer from the outside, using real child processes: it spawns the test
 * helper program from test::fake_hub_path() (or shell scripts and /bin/sleep) and checks what they
 * inherit, how their output is collected, and how stops, kills and reaps end them and everything
 * they started. The helper logs events to a file beside its own path, and FakeHubFolders::control
 * writes control lines to a file there that set how it behaves. Test clocks replace real time
 * where only ordering matters, and FastClock runs a grace period in a fraction of real time.
 * Nearly every test ends by checking that child_pids() is empty or that no process mentions the
 * test folders, so each one leaves nothing behind.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "child_test.h"
#include "core/hub/child.h"
#include "core/hub/hub_state.h"
#include "core/hub/supervisor.h"
#include "eventually.h"
#include "hub_fakes.h"
#include "shell/linux/linux_spawner.h"
#include "shell/linux/orphans.h"
#include "shell/linux/spawn.h"
#include "test_clocks.h"
#include "util/fs.h"

namespace tavrin::hub {
namespace {

using namespace std::chrono_literals;
using test::FakeHubFolders;
namespace sfs = std::filesystem;

// One spawner is shared by every test; the later tests call end_orphans and runs_program on this
// same object.
LinuxSpawner spawner;

// Builds a command that runs the test helper with the given arguments and stdin from /dev/null;
// output streams keep Command's defaults.
Command fake(std::vector<std::string> args) {
  Command c;
  c.program = test::fake_hub_path();
  c.args = std::move(args);
  c.in = Stdio::null();
  return c;
}

using test::eventually;

// The descriptor is opened without O_CLOEXEC, so it would be inherited unless spawning closes
// everything above 2. The helper's "list-fds" reply must name only 0, 1 and 2.
TEST(HubProcess, ChildGetsOnlyItsStandardStreams) {
  // A descriptor this program leaves inheritable must still not reach the child.
  const int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 0);
  // The leaky descriptor stays open across the whole run and is closed only afterwards, so the
  // child could have seen it.
  const auto ran = run_to_end(fake({"list-fds"}), steady_clock());
  ::close(leaky);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->out, "fds 0 1 2\n");
  EXPECT_TRUE(ran->success());
  // run_to_end must also have reaped the child, or it would still show up as an unreaped child of
  // this process.
  EXPECT_TRUE(test::child_pids().empty());
}

TEST(HubProcess, SpawnFailuresCarryTheSystemText) {
  // A missing program and a missing working folder must both fail in spawn itself and return the
  // same system text, not a child that exits with an error status.
  Command missing = fake({});
  missing.program = "/nonexistent/tavrin-orrel-hub";
  auto spawned = spawn(missing);
  ASSERT_FALSE(spawned);
  EXPECT_EQ(spawned.error(), "No such file or directory (os error 2)");

  Command no_cwd = fake({});
  no_cwd.cwd = "/nonexistent-folder";
  spawned = spawn(no_cwd);
  ASSERT_FALSE(spawned);
  EXPECT_EQ(spawned.error(), "No such file or directory (os error 2)");
}

TEST(HubProcess, RunToEndCollectsBothStreamsAndTheStatus) {
  const auto ran = run_to_end(fake({"print", "hello"}), steady_clock());
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->out, "out:hello\n");
  EXPECT_EQ(ran->err, "err:hello\n");
  EXPECT_TRUE(ran->success());
  EXPECT_FALSE(ran->abandoned);
}

// The set-up hangs and ignores SIGTERM, so giving up has to escalate past the signal: expects
// abandoned set, a logged "setup term", no "setup exit", and the child killed and reaped.
TEST(HubProcess, RunToEndGivesUpWhenAsked) {
  FakeHubFolders dirs;
  FakeHubFolders::control(dirs.agent(), {"setup.hang=1", "setup.ignore_term=1"});
  Command c = fake({"hub-setup"});
  c.program = dirs.agent();
  test::FastClock clock(20);
  // The give-up predicate becomes true only once 300 ms of real time have passed and the set-up
  // has logged its start, so the signal cannot land before the child is running.
  const auto asked = std::chrono::steady_clock::now() + 300ms;
  const auto ran = run_to_end(
      std::move(c), clock,
      [&] {
        return std::chrono::steady_clock::now() >= asked &&
               FakeHubFolders::count(dirs.agent(), "setup start") == 1;
      },
      2s);
  ASSERT_TRUE(ran);
  EXPECT_TRUE(ran->abandoned);
  EXPECT_TRUE(FakeHubFolders::has(dirs.agent(), "setup term"));
  EXPECT_FALSE(FakeHubFolders::has(dirs.agent(), "setup exit"));
  EXPECT_TRUE(test::child_pids().empty()) << "the abandoned child is killed and reaped";
}

// A set-up that answers and exits but leaves a helper holding its output open: its exit
// decides. What it wrote is read, and what it left is ended with the set-up's grace.
TEST(HubProcess, ASetUpsExitDecidesWhileAHelperHoldsItsOutput) {
  // Each case is a shell fragment placed before the line that prints the answer;
  // helper_ignores_term marks the one case that must wait out the whole grace.
  struct Case {
    const char* what;
    std::string before_answer;
    bool helper_ignores_term = false;
  };
  const std::vector<Case> cases = {
      {"a sleeper", "sleep 1000 &\n"},
      {"a sleeper that ignores SIGTERM", "(trap '' TERM; exec sleep 1000) &\n", true},
      {"a helper that writes without end", "(while :; do echo more; done) &\n"},
      {"a sleeper, after 200 kB of output",
       "sleep 1000 &\nhead -c 200000 /dev/zero | tr '\\0' x\necho\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeHubFolders dirs;
    // The file at dirs.agent() is replaced by an executable shell script, which setup_command is
    // expected to run. $0 in the marker puts the script's path, and so the test root, into the
    // environment of everything it starts.
    sfs::remove(dirs.agent());
    // The marker in the environment finds the helper afterwards.
    test::write_text(dirs.agent(), "#!/bin/sh\nexport TAVRIN_TEST_MARK=\"$0\"\n" + c.before_answer +
                                       "echo '{\"ok\":true,\"orthanc_config\":\"c\"}'\n");
    sfs::permissions(dirs.agent(), sfs::perms::owner_all);
    const auto before = std::chrono::steady_clock::now();
    const auto ran = run_to_end(
        setup_command(dirs.resources, dirs.data, std::nullopt), steady_clock(),
        [] { return false; }, kSetupStopGrace);
    const auto took = std::chrono::steady_clock::now() - before;
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_TRUE(ran->success());
    EXPECT_FALSE(ran->abandoned);
    EXPECT_EQ(setup_answer(ran->out), "c");
    // For the 200 kB case, all the x's must arrive followed directly by the newline and the
    // answer's "{". This shows output written before the answer is read in full, not dropped while
    // the helper keeps the pipe open.
    if (c.before_answer.find("200000") != std::string::npos) {
      EXPECT_NE(ran->out.find(std::string(200000, 'x') + "\n{"), std::string::npos);
    }
    if (c.helper_ignores_term) {
      // Only a helper that ignores SIGTERM forces the full grace; the others end at the signal.
      EXPECT_GE(took, kSetupStopGrace) << "killed only after the grace";
    }
    // The upper bound leaves 3 s of slack past the grace for any case, so the run may not wait for
    // the 1000 s sleepers.
    EXPECT_LT(took, kSetupStopGrace + 3s);
    // Every process started under the test root must be gone, the ones that outlived the set-up
    // included.
    EXPECT_TRUE(test::processes_mentioning(dirs.root).empty()) << "the run ends with its helper";
    EXPECT_TRUE(test::child_pids().empty());
  }
}

// Holds a single slot on a manual clock, so tests decide exactly how much "time" a run took.
// pid_path is where start_child writes the slot's pid.
class HubSlot : public ::testing::Test {
 protected:
  FakeHubFolders dirs;
  test::ManualClock clock;
  ChildSlot slot{"orthanc", clock.now()};
  const sfs::path pid_path = dirs.pid_file("orthanc");

  void SetUp() override { sfs::create_directories(dirs.data + "/run"); }

  // Configures the helper at dirs.orthanc() to exit immediately, which lets run_once control run
  // length purely through the manual clock.
  Command exits_at_once() {
    FakeHubFolders::control(dirs.orthanc(), {"orthanc.exit_after_ms=0"});
    Command c = fake({"config"});
    c.program = dirs.orthanc();
    return c;
  }
  // Starts the child, lets `ran` of clock time pass, and reaps it once it has exited.
  void run_once(Clock::duration ran) {
    Command c = exits_at_once();
    // start_child must write the new child's pid to pid_path before returning; the next check
    // reads it back.
    ASSERT_TRUE(start_child(slot, spawner, c, pid_path, clock));
    ASSERT_TRUE(slot.child);
    EXPECT_EQ(test::read_text(pid_path), std::to_string(slot.child->pid()));
    clock.advance(ran);
    // poll_child returns false while the child still runs and true once it has reaped it and
    // emptied the slot; eventually retries until the real exit is seen.
    ASSERT_TRUE(eventually([&] { return poll_child(slot, clock); }));
    EXPECT_FALSE(slot.child);
  }
};

TEST_F(HubSlot, ShortRunsDoubleTheBackOff) {
  // With no child in the slot and the clock at the slot's creation time, polling reports that a
  // start may happen.
  EXPECT_TRUE(poll_child(slot, clock)) << "an empty slot may start";
  // Each 10 s run counts as short. The delay doubles from 2 s per restart: restarts 1 gives 4 s, 2
  // gives 8 s, 3 gives 16 s.
  for (const auto expected : {4s, 8s, 16s}) {
    run_once(10s);
    EXPECT_EQ(slot.next_start - clock.now(), expected);
  }
  EXPECT_EQ(slot.restarts, 3u);
}

TEST_F(HubSlot, OnlyARunLongerThanFiveMinutesResetsTheCount) {
  // Starting from 4 restarts, one more short run makes 5. 2 s doubled five times is 64 s, capped
  // at 60 s.
  slot.restarts = 4;
  run_once(300s);
  EXPECT_EQ(slot.restarts, 5u) << "exactly 300 s is still a short run";
  EXPECT_EQ(slot.next_start - clock.now(), 60s);
  // 301 s is past the five-minute limit, so the count returns to 0 and the delay to the 2 s base.
  run_once(301s);
  EXPECT_EQ(slot.restarts, 0u);
  EXPECT_EQ(slot.next_start - clock.now(), 2s);
}

TEST_F(HubSlot, FailedSpawnsBackOffUpToAMinute) {
  Command missing = fake({});
  missing.program = dirs.resources + "/orthanc/missing";
  // A failed spawn counts as a restart just as a short run does. 2 s doubled per failure gives 4,
  // 8, 16, 32, then 64 capped to 60 for the fifth failure onward.
  for (const auto expected : {4s, 8s, 16s, 32s, 60s, 60s, 60s}) {
    const auto started = start_child(slot, spawner, missing, pid_path, clock);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "No such file or directory (os error 2)");
    EXPECT_FALSE(slot.child);
    EXPECT_EQ(slot.next_start - clock.now(), expected);
  }
  EXPECT_EQ(slot.restarts, 7u);
  // A failed start must not leave a pid file behind.
  EXPECT_FALSE(sfs::exists(pid_path));
}

TEST_F(HubSlot, AgentGetsItsLineAndSeesItsInputCloseBeforeTheSignal) {
  ChildSlot agent("agent", clock.now());
  Command c = fake({"hub"});
  c.program = dirs.agent();
  // Stdin is a pipe here, so start_child can write the line given as its last argument and keep
  // the write end in the slot's stdin_pipe.
  c.in = Stdio::pipe();
  ASSERT_TRUE(start_child(agent, spawner, c, dirs.pid_file("agent"), clock, "{\"hub_key\":\"k\"}"));
  ASSERT_TRUE(agent.stdin_pipe);
  ASSERT_TRUE(eventually(
      [&] { return FakeHubFolders::has(dirs.agent(), "agent stdin {\"hub_key\":\"k\"}"); }));
  test::FastClock fast(10);
  // stop_child must close the child's stdin before sending SIGTERM. The helper logs "term
  // stdin-closed" only if its input had already ended when the signal arrived. Stopping also
  // clears both child and stdin_pipe.
  EXPECT_EQ(stop_child(agent, 6s, fast), StopOutcome::Exited);
  EXPECT_FALSE(agent.child);
  EXPECT_FALSE(agent.stdin_pipe);
  EXPECT_TRUE(FakeHubFolders::has(dirs.agent(), "agent term stdin-closed"));
  EXPECT_TRUE(test::child_pids().empty());
}

TEST_F(HubSlot, StopKillsAChildThatIgnoresTheSignal) {
  FakeHubFolders::control(dirs.orthanc(), {"orthanc.ignore_term=1"});
  Command c = fake({"config"});
  c.program = dirs.orthanc();
  ASSERT_TRUE(start_child(slot, spawner, c, pid_path, clock));
  // Waits for the helper's "cwd" event so its SIGTERM handling is in place before the stop begins.
  ASSERT_TRUE(eventually([&] {
    return FakeHubFolders::has(dirs.orthanc(), "orthanc cwd " + sfs::current_path().string());
  }));
  // A deliberate stop must not touch the restart count or next start time; both are compared after
  // the stop.
  const auto restarts = slot.restarts;
  const auto next = slot.next_start;
  test::FastClock fast(10);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(stop_child(slot, 5s, fast), StopOutcome::Killed);
  // The 5 s grace on FastClock(10) is checked against a real-time floor of 450 ms, just under a
  // tenth of it.
  EXPECT_GE(std::chrono::steady_clock::now() - before, 450ms) << "the grace is waited out";
  EXPECT_TRUE(FakeHubFolders::has(dirs.orthanc(), "orthanc term"));
  EXPECT_FALSE(FakeHubFolders::has(dirs.orthanc(), "orthanc exit"));
  EXPECT_EQ(slot.restarts, restarts);
  EXPECT_EQ(slot.next_start, next);
  EXPECT_TRUE(test::child_pids().empty());
  // Stopping an empty slot is harmless and reports NoChild.
  EXPECT_EQ(stop_child(slot, 5s, fast), StopOutcome::NoChild);
}

TEST(HubProcess, ChildEndsWhenTheProgramIsKilled) {
  FakeHubFolders dirs;
  const std::string pid_path = dirs.root + "/grandchild.pid";
  // A stand-in for the program: it spawns a child the hub's way, then waits to be killed.
  const pid_t program = ::fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    Command c;
    c.program = "/bin/sleep";
    c.args = {"100"};
    c.in = Stdio::null();
    auto child = spawn(c);
    // Only _exit is used in the forked copy, so it never returns into the test framework or runs
    // its exit handlers.
    if (!child) ::_exit(1);
    (void)tavrin::fs::write_file(pid_path, std::to_string(child->pid()));
    while (true) ::pause();
  }
  // The grandchild's pid is known only once the forked process has written the file.
  ASSERT_TRUE(eventually([&] { return !test::read_text(pid_path).empty(); }));
  const pid_t child = std::stoi(test::read_text(pid_path));
  ::kill(program, SIGKILL);
  int status = 0;
  ::waitpid(program, &status, 0);
  // After its parent is killed, the sleep must be gone or a zombie within 2 s. In /proc/<pid>/stat
  // the state letter follows the name's closing parenthesis, so ") Z" marks a zombie.
  EXPECT_TRUE(eventually(
      [&] {
        const std::string stat = test::read_text("/proc/" + std::to_string(child) + "/stat");
        return stat.empty() || stat.find(") Z") != std::string::npos;
      },
      2s));
}

TEST_F(HubSlot, TwoStopsWaitOutTheirGracePeriodsTogether) {
  // Both helpers ignore SIGTERM, so each stop runs its whole grace and ends in a kill.
  FakeHubFolders::control(dirs.agent(), {"agent.ignore_term=1"});
  FakeHubFolders::control(dirs.orthanc(), {"orthanc.ignore_term=1"});
  ChildSlot agent("agent", clock.now());
  Command a = fake({"hub"});
  a.program = dirs.agent();
  a.in = Stdio::pipe();
  ASSERT_TRUE(start_child(agent, spawner, a, dirs.pid_file("agent"), clock, "{}"));
  Command o = fake({"config"});
  o.program = dirs.orthanc();
  ASSERT_TRUE(start_child(slot, spawner, o, pid_path, clock));
  ASSERT_TRUE(eventually([&] {
    return FakeHubFolders::has(dirs.agent(), "agent stdin {}") &&
           FakeHubFolders::has(dirs.orthanc(), "orthanc cwd " + sfs::current_path().string());
  }));
  // Graces of 6 s and 5 s. Stopped together they should take about 6 s on the fast clock, against
  // 11 s if waited one after the other.
  const ChildStop stops[] = {{agent, 6s}, {slot, 5s}};
  test::FastClock fast(10);
  // Time is measured on the fast clock itself, so the bounds are in the clock's seconds, not real
  // ones.
  const auto before = fast.now();
  EXPECT_EQ(stop_children(stops, fast),
            (std::vector<StopOutcome>{StopOutcome::Killed, StopOutcome::Killed}));
  const auto took = fast.now() - before;
  EXPECT_GE(took, 6s) << "each grace is waited out";
  EXPECT_LT(took, 9s) << "the longer grace, not the sum of both (11 s)";
  EXPECT_TRUE(FakeHubFolders::has(dirs.agent(), "agent term stdin-closed"));
  EXPECT_TRUE(FakeHubFolders::has(dirs.orthanc(), "orthanc term"));
  EXPECT_FALSE(agent.child);
  EXPECT_FALSE(agent.stdin_pipe);
  EXPECT_FALSE(slot.child);
  EXPECT_TRUE(test::child_pids().empty());
}

// The pid of the helper a forking fake started, once it has said so.
pid_t helper_of(const std::string& program, const std::string& role) {
  // The helper logs "<role> helper <pid>" when it starts and a line containing "term" when
  // signalled; only the first kind is parsed. For a role of n characters, n + 8 skips the role and
  // the 8 characters of " helper ", leaving the pid. Returns 0 if no such line appears in time.
  pid_t pid = 0;
  (void)eventually([&] {
    for (const auto& e : FakeHubFolders::events(program))
      if (e.rfind(role + " helper ", 0) == 0 && e.find("term") == std::string::npos)
        pid = std::stoi(e.substr(role.size() + 8));
    return pid > 0;
  });
  return pid;
}

// Gone, or only a zombie.
bool ended(pid_t pid) {
  // A missing stat file reads as empty, which counts as ended.
  const std::string stat = test::read_text("/proc/" + std::to_string(pid) + "/stat");
  return stat.empty() || stat.find(") Z") != std::string::npos;
}

// The hub's programs fork helpers of their own; each runs in a process group of its own.
class HubGroup : public HubSlot {
 protected:
  // Adds the control line that makes the helper fork a helper of its own, and asks spawn for a
  // separate process group whose leftovers get `grace` before being killed.
  Command forking(std::vector<std::string> control, std::chrono::milliseconds grace = 500ms) {
    control.push_back("orthanc.fork=1");
    FakeHubFolders::control(dirs.orthanc(), control);
    Command c = fake({"config"});
    c.program = dirs.orthanc();
    c.own_process_group = true;
    c.group_grace = grace;
    return c;
  }
};

TEST_F(HubGroup, StopEndsWhatTheChildStarted) {
  // Runs once with a helper that obeys SIGTERM and once with one that ignores it; only the second
  // turns the stop's outcome into Killed.
  for (const bool helper_ignores : {false, true}) {
    SCOPED_TRACE(helper_ignores);
    // Clears the event log between rounds, so checks for "term" lines only see this round.
    sfs::remove(dirs.orthanc() + ".events");
    // When the helper obeys SIGTERM, an empty control line is passed in place of the ignore line.
    Command c = forking({helper_ignores ? "orthanc.helper_ignore_term=1" : ""});
    ASSERT_TRUE(start_child(slot, spawner, c, pid_path, clock));
    const pid_t helper = helper_of(dirs.orthanc(), "orthanc");
    ASSERT_GT(helper, 0);
    test::FastClock fast(10);
    EXPECT_EQ(stop_child(slot, 5s, fast),
              helper_ignores ? StopOutcome::Killed : StopOutcome::Exited);
    EXPECT_TRUE(FakeHubFolders::has(dirs.orthanc(), "orthanc term"));
    EXPECT_TRUE(FakeHubFolders::has(dirs.orthanc(), "orthanc helper term"))
        << "the helper gets the same SIGTERM";
    // The helper that ignores SIGTERM must still be ended, within the 500 ms group grace plus
    // slack.
    EXPECT_TRUE(eventually([&] { return ended(helper); }, 1s));
    EXPECT_TRUE(test::processes_mentioning(dirs.root).empty());
    EXPECT_TRUE(test::child_pids().empty());
  }
}

TEST_F(HubGroup, WhatAChildLeftBehindEndsWhenItIsReaped) {
  // The child exits by itself after 100 ms and leaves a helper that ignores SIGTERM, so reaping
  // the child is what must start ending its group.
  Command c = forking({"orthanc.exit_after_ms=100", "orthanc.helper_ignore_term=1"});
  ASSERT_TRUE(start_child(slot, spawner, c, pid_path, clock));
  const pid_t helper = helper_of(dirs.orthanc(), "orthanc");
  ASSERT_GT(helper, 0);
  ASSERT_TRUE(eventually([&] { return poll_child(slot, clock); }));
  // Right after the reap the helper must still be alive: it receives SIGTERM and then the group
  // grace before any kill.
  EXPECT_FALSE(ended(helper)) << "within the grace it may still end by itself";
  EXPECT_TRUE(
      eventually([&] { return FakeHubFolders::has(dirs.orthanc(), "orthanc helper term"); }, 1s));
  // 2 s covers the 500 ms group grace with room to spare.
  EXPECT_TRUE(eventually([&] { return ended(helper); }, 2s)) << "killed after the grace";
  EXPECT_TRUE(test::processes_mentioning(dirs.root).empty());
}

// A stand-in for the program: it spawns the child the hub's way, then waits to be killed.
pid_t stand_in_program(Command& c) {
  // Returns -1 if fork fails, checked by the caller. The forked copy never returns: it pauses
  // until killed, or exits with 1 if spawn fails.
  const pid_t program = ::fork();
  if (program == 0) {
    auto child = spawn(c);
    if (!child) ::_exit(1);
    while (true) ::pause();
  }
  return program;
}

TEST_F(HubGroup, NothingOutlivesAKillOfTheProgram) {
  for (const bool helper_ignores : {false, true}) {
    SCOPED_TRACE(helper_ignores);
    sfs::remove(dirs.orthanc() + ".events");
    Command c = forking({helper_ignores ? "orthanc.helper_ignore_term=1" : ""});
    const pid_t program = stand_in_program(c);
    ASSERT_GE(program, 0);
    const pid_t helper = helper_of(dirs.orthanc(), "orthanc");
    ASSERT_GT(helper, 0);
    ::kill(program, SIGKILL);
    int status = 0;
    ::waitpid(program, &status, 0);
    EXPECT_TRUE(
        eventually([&] { return FakeHubFolders::has(dirs.orthanc(), "orthanc helper term"); }, 2s));
    EXPECT_TRUE(eventually([&] { return ended(helper); }, 3s));
    EXPECT_TRUE(eventually([&] { return test::processes_mentioning(dirs.root).empty(); }, 2s));
  }
}

// A kill at any moment of the start, the child's own helper already running included: the
// child does not run until its group's warden is there.
TEST_F(HubGroup, NothingOutlivesAKillAtAnyMomentOfTheStart) {
  // Forty rounds with delays from 0 to 2750 µs in 250 µs steps (round % 12) hit the start at
  // different moments, each delay three or four times.
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    Command c = forking({});
    const pid_t program = stand_in_program(c);
    ASSERT_GE(program, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(250 * (round % 12)));
    ::kill(program, SIGKILL);
    int status = 0;
    ::waitpid(program, &status, 0);
    // Asserted, not expected, so a leftover from one round stops the loop before it skews the
    // next.
    ASSERT_TRUE(eventually([&] { return test::processes_mentioning(dirs.root).empty(); }, 4s));
  }
}

// Helpers that leave the program's process group (setsid, setpgid) or double-fork come back to
// its wardens and end with it, however it ends.
class HubEscape : public HubGroup {
 protected:
  // Asks the helper to start three more helpers that leave its group by setsid, by setpgid and by
  // a double fork, on top of the group's own one.
  Command escaping(bool helpers_ignore_term) {
    std::vector<std::string> control = {"orthanc.escape=setsid,setpgid,double_fork"};
    if (helpers_ignore_term) control.emplace_back("orthanc.helper_ignore_term=1");
    return forking(control);
  }
  // The four helpers (the group's own and the three that left it), once each has said it runs.
  std::vector<pid_t> helpers() {
    // Emptied on each try, since eventually calls the lambda again and the events file only grows.
    // The pid is the last space-separated word of each start line.
    std::vector<pid_t> pids;
    (void)eventually([&] {
      pids.clear();
      for (const auto& e : FakeHubFolders::events(dirs.orthanc()))
        if ((e.rfind("orthanc helper ", 0) == 0 || e.rfind("orthanc escaped ", 0) == 0) &&
            e.find("term") == std::string::npos)
          pids.push_back(std::stoi(e.substr(e.rfind(' ') + 1)));
      // Only exactly four start lines count as done; the caller checks the size again because
      // eventually's result is discarded.
      return pids.size() == 4;
    });
    return pids;
  }
  // Each helper was asked to end before anything was killed.
  void expect_each_termed() {
    for (const char* who : {"orthanc helper term", "orthanc escaped setsid term",
                            "orthanc escaped setpgid term", "orthanc escaped double_fork term"})
      EXPECT_TRUE(FakeHubFolders::has(dirs.orthanc(), who)) << who;
  }
  // Builds a diagnostic listing of pid and command line for failure messages; cmdline separates
  // arguments with NUL bytes.
  static std::string listed(const std::vector<pid_t>& pids) {
    std::string text;
    for (const pid_t pid : pids)
      text += std::to_string(pid) + " " +
              test::read_text("/proc/" + std::to_string(pid) + "/cmdline") + "\n";
    return text;
  }
};

TEST_F(HubEscape, StopEndsWhatLeftTheGroup) {
  for (const bool ignore_term : {false, true}) {
    SCOPED_TRACE(ignore_term);
    sfs::remove(dirs.orthanc() + ".events");
    Command c = escaping(ignore_term);
    ASSERT_TRUE(start_child(slot, spawner, c, pid_path, clock));
    ASSERT_EQ(helpers().size(), 4u);
    // The wardens are only reachable through the concrete Process type, so the slot's child is
    // downcast and must be one.
    const auto* p = dynamic_cast<const Process*>(slot.child.get());
    ASSERT_NE(p, nullptr);
    // Both wardens' pids are saved before the stop, because they must be checked as ended after
    // it.
    const pid_t wardens[] = {p->warden(), p->second_warden()};
    const auto before = std::chrono::steady_clock::now();
    // Even with helpers that ignore SIGTERM the outcome is Exited: the child itself obeys, and the
    // leftovers are killed after the group's 500 ms grace, well within the 5 s stop grace.
    EXPECT_EQ(stop_child(slot, 5s, steady_clock()), StopOutcome::Exited)
        << "what ignores SIGTERM is killed after the group's grace, within the stop's";
    // Real time is used here, so a stop that waited out its full 5 s would fail this bound.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
    expect_each_termed();
    const auto left = test::processes_mentioning(dirs.root);
    EXPECT_TRUE(left.empty()) << "the stop returns once nothing is left:\n" << listed(left);
    for (const pid_t warden : wardens) EXPECT_TRUE(ended(warden)) << warden;
    EXPECT_TRUE(test::child_pids().empty());
  }
}

// The program killed, alone or after one of the wardens: the other ends everything, the child's
// own group and what left it alike.
TEST_F(HubEscape, NothingOutlivesAKillOfTheProgramOrOfAWarden) {
  // nothing kills only the program; warden and second also kill that warden first, so each warden
  // must be able to finish the job alone.
  enum class First { nothing, warden, second };
  for (const First first : {First::nothing, First::warden, First::second}) {
    for (const bool ignore_term : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << "first " << static_cast<int>(first) << ", ignores " << ignore_term);
      sfs::remove(dirs.orthanc() + ".events");
      const std::string wardens_path = dirs.root + "/wardens";
      sfs::remove(wardens_path);
      Command c = escaping(ignore_term);
      const pid_t program = ::fork();
      ASSERT_GE(program, 0);
      if (program == 0) {
        auto child = spawn(c);
        if (!child) ::_exit(1);
        (void)tavrin::fs::write_file(wardens_path, std::to_string(child->warden()) + " " +
                                                       std::to_string(child->second_warden()));
        while (true) ::pause();
      }
      ASSERT_EQ(helpers().size(), 4u);
      ASSERT_TRUE(eventually([&] { return !test::read_text(wardens_path).empty(); }));
      const std::string text = test::read_text(wardens_path);
      // stoi stops at the space, so this reads only the first pid; the second is parsed after it.
      const pid_t warden = std::stoi(text);
      const pid_t second = std::stoi(text.substr(text.find(' ') + 1));
      ASSERT_GT(warden, 0);
      ASSERT_GT(second, 0);
      if (first == First::warden) ::kill(warden, SIGKILL);
      if (first == First::second) ::kill(second, SIGKILL);
      ::kill(program, SIGKILL);
      int status = 0;
      ::waitpid(program, &status, 0);
      EXPECT_TRUE(eventually([&] { return test::processes_mentioning(dirs.root).empty(); }, 3s))
          << listed(test::processes_mentioning(dirs.root));
      expect_each_termed();
      EXPECT_TRUE(eventually([&] { return ended(warden) && ended(second); }, 3s));
    }
  }
}

// The warden killed while the program runs: the child dies with it, and the second warden ends
// the rest; the program sees its child's end.
TEST_F(HubEscape, AKilledWardenTakesEverythingWithIt) {
  Command c = escaping(true);
  ASSERT_TRUE(start_child(slot, spawner, c, pid_path, clock));
  ASSERT_EQ(helpers().size(), 4u);
  const auto* p = dynamic_cast<const Process*>(slot.child.get());
  ASSERT_NE(p, nullptr);
  const pid_t second = p->second_warden();
  ::kill(p->warden(), SIGKILL);
  ASSERT_TRUE(
      eventually([&] { return slot.child->try_wait() != platform::Child::State::Running; }, 3s));
  const auto status = slot.child->wait_status();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << "it died with its warden";
  // The slot can then be polled empty, as with any child that ended.
  EXPECT_TRUE(poll_child(slot, clock));
  EXPECT_TRUE(eventually([&] { return test::processes_mentioning(dirs.root).empty(); }, 3s))
      << listed(test::processes_mentioning(dirs.root));
  EXPECT_TRUE(eventually([&] { return ended(second); }, 3s));
}

// Run only as the child of the test below: this process keeps what is handed to it, as the
// program does.
class HubEscapeChild : public HubEscape {};
TEST_F(HubEscapeChild, WhatBothKilledWardensLeftEndsHere) {
  // Skipped unless run through child_test_passes in the test below, because keep_orphans changes
  // this whole process and must not leak into other tests.
  if (std::getenv("TAVRIN_KEEP_ORPHANS") == nullptr) GTEST_SKIP() << "run by the next test";
  ASSERT_TRUE(keep_orphans());
  // A program a link's handler left running comes here too, and is left alone.
  int handed[2];
  ASSERT_EQ(::pipe(handed), 0);
  const pid_t handler = ::fork();
  ASSERT_GE(handler, 0);
  if (handler == 0) {
    if (::fork() == 0) {
      ::close(handed[0]);
      (void)!::write(handed[1], "x", 1);
      ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::_exit(0);
  }
  ::close(handed[1]);
  ASSERT_EQ(::waitpid(handler, nullptr, 0), handler);
  char got = 0;
  ASSERT_EQ(::read(handed[0], &got, 1), 1);
  ::close(handed[0]);
  pid_t browser = 0;
  // The orphaned sleep must appear among this process's children, which shows it was handed here;
  // its pid is kept to check it is left alone.
  ASSERT_TRUE(eventually([&] {
    for (const pid_t pid : test::child_pids())
      if (test::read_text("/proc/" + std::to_string(pid) + "/cmdline").rfind("sleep", 0) == 0)
        browser = pid;
    return browser > 0;
  }));

  Command c = escaping(true);
  ASSERT_TRUE(start_child(slot, spawner, c, pid_path, clock));
  // Pids of the four helpers, taken before both wardens die, since afterwards nothing else can
  // list them.
  const std::vector<pid_t> left = helpers();
  ASSERT_EQ(left.size(), 4u);
  const auto* p = dynamic_cast<const Process*>(slot.child.get());
  ASSERT_NE(p, nullptr);
  ::kill(p->warden(), SIGKILL);
  ::kill(p->second_warden(), SIGKILL);
  // The child died with its warden, and nothing is left to say more of its group.
  ASSERT_TRUE(eventually([&] { return poll_child(slot, clock); }, 3s));
  // Once reaped, the slot must report that the child left nothing behind.
  EXPECT_TRUE(left_nothing_behind(slot));
  // What it started came here, each helper and the wardens' remains; the sweep ends and reaps
  // them (a helper may still be on its way here as its parent dies).
  EXPECT_TRUE(eventually(
      [&] {
        // end_orphans is called on every retry because helpers may still be arriving here while
        // their parents die.
        spawner.end_orphans();
        return std::all_of(left.begin(), left.end(), [](pid_t pid) { return ended(pid); });
      },
      3s))
      << listed(test::processes_mentioning(dirs.root));
  EXPECT_TRUE(test::processes_mentioning(dirs.root).empty());
  // The orphaned sleep came here too but was not started by a warded child, so end_orphans must
  // not have touched it.
  EXPECT_FALSE(ended(browser)) << "what no warded child started is left alone";
  ::kill(browser, SIGKILL);
  EXPECT_EQ(::waitpid(browser, nullptr, 0), browser);
  EXPECT_TRUE(eventually(
      [&] {
        spawner.end_orphans();
        return test::child_pids().empty();
      },
      3s))
      << "nothing left unreaped: " << [] {
           std::string text;
           for (const pid_t pid : test::child_pids())
             text += test::read_text("/proc/" + std::to_string(pid) + "/stat") + "\n";
           return text;
         }();
}

TEST(HubEscapeKept, WhatBothKilledWardensLeftEndsWithTheProgram) {
  // Runs the test above in a fresh child process with TAVRIN_KEEP_ORPHANS set and passes only if
  // that run passes.
  test::child_test_passes({"TAVRIN_KEEP_ORPHANS=1"},
                          "HubEscapeChild.WhatBothKilledWardensLeftEndsHere");
}

class HubStale : public ::testing::Test {
 protected:
  FakeHubFolders dirs;
  test::ManualClock clock;
  // Written fresh by each test; kill_stale is expected to remove it or keep it depending on what
  // it holds.
  const std::string pid_path = dirs.data + "/stale.pid";

  void SetUp() override {
    // The stale process needs real time to end.
    clock.on_sleep([](auto d) { std::this_thread::sleep_for(d); });
  }

  // A long-running fake started under `program` (a path whose file name the system keeps).
  Process start_as(const std::string& program) {
    // A symlink gives the running helper the link's file name as its process name, which is what
    // kill_stale and runs_program compare.
    if (!sfs::exists(program)) sfs::create_symlink(test::fake_hub_path(), program);
    Command c = fake({"config"});
    c.program = program;
    auto p = spawn(c);
    if (!p) std::abort();
    const std::string events = program;
    // The helper logs its events beside the path it was started under, so the symlink path is also
    // the event file's key. Returning only after the "cwd" event means its SIGTERM handler is
    // installed.
    while (!FakeHubFolders::has(events, "orthanc cwd " + sfs::current_path().string()))
      std::this_thread::sleep_for(5ms);
    // The abort on a failed spawn keeps the return type a plain Process, since gtest assertions
    // cannot be used in a function returning a value.
    return std::move(*p);
  }
  static bool ended_by_term(Process& p) {
    // Waits for the process to end; the status is read only after that.
    p.wait();
    // The fake exits with status 0 from its SIGTERM handler.
    return p.wait_status() && WIFEXITED(*p.wait_status());
  }
};

TEST_F(HubStale, EndsTheNamedProgramAndRemovesThePidFile) {
  Process p = start_as(dirs.orthanc());
  // Leading whitespace and a trailing newline around the pid must still be accepted.
  test::write_text(pid_path, " " + std::to_string(p.pid()) + "\n");
  kill_stale(pid_path, "Orthanc", spawner, clock);
  EXPECT_TRUE(ended_by_term(p));
  EXPECT_TRUE(FakeHubFolders::has(dirs.orthanc(), "orthanc term"));
  EXPECT_FALSE(sfs::exists(pid_path));
  // The manual clock only counts sleeps, so this shows kill_stale stopped waiting once the process
  // ended instead of sleeping the whole kStaleGrace.
  EXPECT_LT(clock.slept(), kStaleGrace) << "no longer than it takes to end";
}

TEST_F(HubStale, EndsTheWholeGroupOfAnEarlierRun) {
  FakeHubFolders::control(dirs.orthanc(), {"orthanc.fork=1", "orthanc.helper_ignore_term=1"});
  Command c = fake({"config"});
  c.program = dirs.orthanc();
  c.own_process_group = true;
  // Without end_with_parent nothing ends this group on the test's behalf, so only kill_stale can
  // end the helper.
  c.end_with_parent = false;  // as left by an earlier run: nobody else ends its group
  auto p = spawn(c);
  ASSERT_TRUE(p);
  const pid_t helper = helper_of(dirs.orthanc(), "orthanc");
  ASSERT_GT(helper, 0);
  test::write_text(pid_path, std::to_string(p->pid()));
  kill_stale(pid_path, "Orthanc", spawner, clock);
  EXPECT_TRUE(FakeHubFolders::has(dirs.orthanc(), "orthanc helper term"));
  // The helper ignores SIGTERM and must already be ended, so kill_stale must have signalled the
  // whole group and then killed what remained after the grace.
  EXPECT_TRUE(ended(helper)) << "killed after the grace, before kill_stale returns";
  EXPECT_TRUE(ended_by_term(*p));
  EXPECT_GE(clock.slept(), kStaleGrace);
  EXPECT_FALSE(sfs::exists(pid_path));
}

TEST_F(HubStale, KillsOneThatIgnoresTerm) {
  FakeHubFolders::control(dirs.orthanc(), {"orthanc.ignore_term=1"});
  Process p = start_as(dirs.orthanc());
  test::write_text(pid_path, std::to_string(p.pid()));
  kill_stale(pid_path, "Orthanc", spawner, clock);
  EXPECT_TRUE(FakeHubFolders::has(dirs.orthanc(), "orthanc term"));
  // Ended by the time kill_stale returns: the new child never runs beside it.
  ASSERT_EQ(p.try_wait(), Process::State::Exited);
  // A SIGKILL status shows the escalation past the ignored SIGTERM.
  EXPECT_TRUE(WIFSIGNALED(*p.wait_status()) && WTERMSIG(*p.wait_status()) == SIGKILL);
  EXPECT_FALSE(sfs::exists(pid_path));
  EXPECT_GE(clock.slept(), kStaleGrace);
}

TEST_F(HubStale, MatchesTheAgentDespiteTheShortCommandName) {
  Process p = start_as(dirs.agent());
  // A leading "+" before the pid is accepted, unlike "+-1" in the unreadable list below.
  test::write_text(pid_path, "+" + std::to_string(p.pid()));
  // The given name is longer than the 15 bytes the system keeps, which the next test checks in
  // detail.
  kill_stale(pid_path, "tavrin-orrel-hub", spawner, clock);
  EXPECT_TRUE(ended_by_term(p));
  EXPECT_FALSE(sfs::exists(pid_path));
}

// The name comes from /proc/<pid>/stat, where it may hold spaces and parentheses, cut to its
// first 15 bytes.
TEST_F(HubStale, TellsAProgramByTheNameTheSystemKeeps) {
  // The first name holds spaces and parentheses that must not confuse parsing of stat; the second
  // is longer than 15 bytes.
  const std::vector<std::string> names = {"a) b (c", "tavrin-orrel-hub-agent"};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    const std::string path = dirs.resources + "/" + name;
    sfs::create_symlink("/bin/sleep", path);
    Command c;
    c.program = path;
    c.args = {"1000"};
    auto p = spawn(c);
    ASSERT_TRUE(p) << p.error();
    EXPECT_TRUE(spawner.runs_program(p->pid(), name));
    if (name.size() > 15) {
      // Anything sharing the first 15 bytes matches, because the rest is not kept by the system.
      EXPECT_TRUE(spawner.runs_program(p->pid(), name.substr(0, 15) + "-other"))
          << "only what the system keeps is compared";
    }
    EXPECT_FALSE(spawner.runs_program(p->pid(), "Orthanc"));
    p->signal(SIGKILL);
    ASSERT_TRUE(p->wait());
    // After the process has been reaped, its pid no longer matches the name.
    EXPECT_FALSE(spawner.runs_program(p->pid(), name)) << "gone";
  }
}

TEST_F(HubStale, LeavesOtherProgramsAlone) {
  Process p = start_as(dirs.resources + "/something-else");
  test::write_text(pid_path, std::to_string(p.pid()));
  kill_stale(pid_path, "Orthanc", spawner, clock);
  // A pid that belongs to another program still causes the file to be removed, but that process is
  // not signalled and no grace is waited.
  EXPECT_FALSE(sfs::exists(pid_path)) << "the file goes even when the pid is someone else's";
  EXPECT_EQ(p.try_wait(), Process::State::Running);
  EXPECT_EQ(clock.slept(), 0s);
}

TEST_F(HubStale, KeepsFilesItCannotRead) {
  Process p = start_as(dirs.orthanc());
  // Text that does not parse as one positive pid in range must leave the file in place and send no
  // signal. The last entry is two literals joined into one string.
  const std::vector<std::string> unreadable = {"abc",
                                               "",
                                               "  ",
                                               "12 34",
                                               "99999999999",
                                               "+-1",
                                               std::to_string(p.pid()) + "x",
                                               "\xff"
                                               "1"};
  for (const auto& text : unreadable) {
    test::write_text(pid_path, text);
    kill_stale(pid_path, "Orthanc", spawner, clock);
    EXPECT_TRUE(sfs::exists(pid_path)) << text;
  }
  EXPECT_EQ(p.try_wait(), Process::State::Running);
  EXPECT_FALSE(FakeHubFolders::has(dirs.orthanc(), "orthanc term"));
  sfs::remove(pid_path);
  // With no file, kill_stale must neither sleep nor fail.
  kill_stale(pid_path, "Orthanc", spawner, clock);  // missing: nothing at all
  EXPECT_EQ(clock.slept(), 0s);
  // Group ids are never signalled, whatever ps says of them.
  for (const std::string& text : std::vector<std::string>{"0", "-1", std::to_string(-getpgrp())}) {
    test::write_text(pid_path, text);
    kill_stale(pid_path, "", spawner, clock);
    EXPECT_FALSE(sfs::exists(pid_path)) << text;
  }
  EXPECT_EQ(p.try_wait(), Process::State::Running);
}

class HubLogs : public ::testing::Test {
 protected:
  FakeHubFolders dirs;
  const std::string log = dirs.data + "/logs/hub-agent.log";
  const std::string rotated = dirs.data + "/logs/hub-agent.1.log";
};

TEST_F(HubLogs, OpensForAppendWithTheRightModes) {
  // With umask 0 any permission bits the open left to the umask would show up, so the 0600 and
  // 0700 checks prove the modes are set explicitly.
  const mode_t old = ::umask(0);
  auto fd = open_child_log(dirs.data, "agent");
  ::umask(old);
  ASSERT_TRUE(fd);
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  // The user's alone, whatever the umask.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dirs.data + "/logs").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The descriptor must be close-on-exec, so it does not leak into children other than the one
  // given it on purpose, and opened for append.
  EXPECT_NE(::fcntl(fd->get(), F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_NE(::fcntl(fd->get(), F_GETFL) & O_APPEND, 0);
  // A log an earlier version left open to all is closed to others at the next open.
  fd.reset();
  ::chmod(log.c_str(), 0644);
  ASSERT_TRUE(open_child_log(dirs.data, "agent"));
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(HubLogs, RotatesOnlyPastTenMebibytes) {
  ASSERT_TRUE(open_child_log(dirs.data, "agent"));
  // A log of exactly kLogRotateSize bytes must not rotate, and the older generation must survive.
  sfs::resize_file(log, kLogRotateSize);
  test::write_text(rotated, "older generation");
  ASSERT_TRUE(open_child_log(dirs.data, "agent"));
  EXPECT_EQ(sfs::file_size(log), kLogRotateSize) << "exactly 10 MiB stays";
  EXPECT_EQ(test::read_text(rotated), "older generation");

  // One byte more rotates: the log replaces the single older generation and a new empty log is
  // started.
  sfs::resize_file(log, kLogRotateSize + 1);
  ASSERT_TRUE(open_child_log(dirs.data, "agent"));
  EXPECT_EQ(sfs::file_size(rotated), kLogRotateSize + 1) << "one generation, replaced";
  EXPECT_EQ(sfs::file_size(log), 0u);
}

TEST_F(HubLogs, ChildOutputGoesToTheLogOrNowhere) {
  // Removing the final "log" and adding "x" names a file like "hub-agent.x" in the same folder; it
  // must not be affected by the log setup.
  test::write_text(log.substr(0, log.size() - 3) + "x", "");  // unrelated file, untouched
  sfs::create_directories(dirs.data + "/logs");
  test::write_text(log, "before\n");
  Command c = fake({"print", "one"});
  // log_child_output switches the command's output to the log file, appended after the existing
  // "before" line, with stdout and stderr both landing in it.
  log_child_output(c, dirs.data, "agent");
  ASSERT_EQ(c.out.kind, Stdio::Kind::File);
  auto p = spawn(c);
  ASSERT_TRUE(p);
  p->wait();
  EXPECT_EQ(test::read_text(log), "before\nout:one\nerr:one\n");

  // A log folder that cannot be made: the child still runs, its output discarded.
  test::write_text(dirs.root + "/plain-file", "");
  Command quiet = fake({"print", "two"});
  // A regular file passed as the data folder means the logs folder cannot be created beneath it;
  // both streams fall back to Null rather than failing the start.
  log_child_output(quiet, dirs.root + "/plain-file", "agent");
  EXPECT_EQ(quiet.out.kind, Stdio::Kind::Null);
  EXPECT_EQ(quiet.err.kind, Stdio::Kind::Null);
  p = spawn(quiet);
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->wait());
  // The child must still run to a normal exit with its output discarded.
  EXPECT_TRUE(WIFEXITED(*p->wait_status()));
}

}  // namespace
}  // namespace tavrin::hub
