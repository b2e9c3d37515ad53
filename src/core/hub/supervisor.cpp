/*
 * Runs the hub's programs on one thread. A Supervisor clears processes left from an earlier run,
 * using each program's pid file. It then repeats the set-up, with growing waits, until the set-up
 * answers with the image server settings. After that it makes a pass once a second: the agent is
 * started again when due, and the image server is started or stopped as the state file asks. Each
 * pass writes what it found into the shared HubStatus. The stop flag, checked between 200 ms
 * sleeps, ends the loop and leads into the stop sequence, and SupervisorHandle ends its thread by
 * setting that flag and joining.
 */
#include "core/hub/supervisor.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <variant>

#include "core/hub/child.h"
#include "core/hub/settings.h"
#include "util/fs.h"

namespace tavrin::hub {
using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

namespace {

// These names key the pid files, the child slots and the log output of the two programs.
constexpr std::string_view kAgentName = "agent";
constexpr std::string_view kOrthancName = "orthanc";
constexpr std::string_view kOrthancProgram = "Orthanc";
// A stop flag set during a wait is seen after at most one of these sleeps.
constexpr auto kTick = 200ms;
constexpr auto kPassPeriod = 1s;
// Restart counts at or above this replace the status error with a keeps-stopping message, but only
// on passes that do not find everything needed running.
constexpr std::uint32_t kKeepsStopping = 3;

constexpr std::string_view kAgentKeepsStopping =
    "the agent keeps stopping (see logs\\hub-agent.log)";
constexpr std::string_view kOrthancKeepsStopping =
    "the image server keeps stopping (another program on port 4242 or 8042?)";

// Each program runs in a process group of its own, so that what it starts itself is stopped with
// it, by the same grace, and also when this program ends without a stop.
void in_own_group(Command& c, std::chrono::seconds grace) {
  c.own_process_group = true;
  c.end_with_parent = true;
  c.group_grace = grace;
}

std::string wrapped(std::string_view before, std::string_view inner, std::string_view after) {
  std::string s(before);
  s += inner;
  s += after;
  return s;
}

class Supervisor {
 public:
  // The clock is the config's own when one is given, else steady_clock(). The pid file paths are
  // worked out once from the data folder.
  explicit Supervisor(SupervisorConfig config)
      : cfg_(std::move(config)),
        clock_(cfg_.clock ? *cfg_.clock : steady_clock()),
        spawner_(*cfg_.spawner),
        data_(cfg_.data_dir),
        agent_pid_(pid_file(data_, kAgentName)),
        orthanc_pid_(pid_file(data_, kOrthancName)) {}

  void run() {
    (void)fs::create_dir_all((data_ / "run").string(), 0700);
    kill_stale(agent_pid_, kAgentProgram, spawner_, clock_);
    kill_stale(orthanc_pid_, kOrthancProgram, spawner_, clock_);
    // Leftovers are cleared even when the stop flag is already set at start.
    if (stopped()) return;
    const auto config = set_up();
    // No settings means the stop flag ended the set-up; the stop sequence is skipped because no
    // child was started.
    if (!config) return;
    ChildSlot agent(std::string(kAgentName), clock_.now());
    ChildSlot orthanc(std::string(kOrthancName), clock_.now());
    while (!stopped()) {
      pass(agent, orthanc, *config);
      wait(kPassPeriod);
    }
    stop_sequence(agent, orthanc);
  }

 private:
  bool stopped() const { return cfg_.stop->load(); }

  void set_error(std::optional<std::string> error) {
    cfg_.status->with([&](HubStatus& s) { s.error = std::move(error); });
  }

  // Sleeps in 200 ms steps until `d` has passed or the stop flag is set.
  void wait(Clock::duration d) {
    // With d of 1 s this is at most five 200 ms sleeps; the clock is read again each time, so a
    // slow sleep does not add steps.
    const auto from = clock_.now();
    while (!stopped() && clock_.now() - from < d) clock_.sleep_for(kTick);
  }

  struct Stopped {};
  struct Failed {
    std::string text;
  };
  // Turns one set-up run into the settings text it printed, a failure text for the status line, or
  // Stopped when the run was abandoned at the stop flag.
  std::variant<std::string, Failed, Stopped> run_setup_once() {
    const auto ran = spawner_.run_to_end(
        setup_command(cfg_.resources, cfg_.data_dir, cfg_.storage), clock_,
        [this] { return stopped(); }, kSetupStopGrace);
    // A spawn error "x" becomes "could not start (x)".
    if (!ran) return Failed{wrapped("could not start (", ran.error(), ")")};
    if (ran->abandoned) return Stopped{};
    // Only the last line of the set-up's error output reaches the status line.
    if (!ran->success()) return Failed{"set-up failed: " + last_line(ran->err)};
    if (auto config = setup_answer(ran->out)) return std::move(*config);
    return Failed{"set-up gave no image server settings"};
  }

  // Runs the set-up until it answers; none when the stop flag ended it.
  std::optional<std::string> set_up() {
    // `attempt` counts failures so far: the first waits 2 s, the next 4 s, and from the sixth on
    // 60 s.
    for (unsigned attempt = 0;; ++attempt) {
      auto outcome = run_setup_once();
      if (std::holds_alternative<Stopped>(outcome)) return std::nullopt;
      if (auto* config = std::get_if<std::string>(&outcome)) {
        // A success clears any failure text left by earlier attempts.
        set_error(std::nullopt);
        return std::move(*config);
      }
      // The failure stays on the status line during the wait that follows.
      set_error(std::get<Failed>(outcome).text);
      wait(setup_retry_delay(attempt));
      // The wait returns early on a stop, so the flag is checked again before another run.
      if (stopped()) return std::nullopt;
    }
  }

  void start_agent(ChildSlot& agent) {
    Command command = agent_command(cfg_.resources, cfg_.data_dir);
    log_child_output(command, data_, agent.name);
    // Only the agent is given `stdin_payload`; the image server's command has a null standard
    // input.
    if (auto started =
            start_child(agent, spawner_, command, agent_pid_, clock_, cfg_.stdin_payload);
        !started)
      set_error(wrapped("the agent did not start (", started.error(), ")"));
  }

  void start_orthanc(ChildSlot& orthanc, const std::string& config) {
    Command command = orthanc_command(cfg_.resources, cfg_.data_dir, config);
    log_child_output(command, data_, orthanc.name);
    if (auto started = start_child(orthanc, spawner_, command, orthanc_pid_, clock_); !started)
      set_error(wrapped("the image server did not start (", started.error(), ")"));
  }

  // A missing or unreadable state file and one that does not parse both give none.
  std::optional<HubState> read_state() const {
    const auto text = fs::read_file((data_ / kStateFile).string());
    if (!text) return std::nullopt;
    auto state = read_hub_state(*text);
    if (!state) return std::nullopt;
    return std::move(*state);
  }

  void pass(ChildSlot& agent, ChildSlot& orthanc, const std::string& config) {
    // What a program whose wardens were killed left behind ends before anything starts again.
    spawner_.end_orphans();
    // The agent is started only when poll_child returns true, its next_start time has come, and
    // left_nothing_behind holds.
    if (poll_child(agent, clock_) && clock_.now() >= agent.next_start && left_nothing_behind(agent))
      start_agent(agent);

    const auto state = read_state();
    // Only a state that was read and says the image server is not needed stops it; with no state
    // file the server is kept running.
    const bool not_needed = state && !state->orthanc_needed;
    if (not_needed) {
      if (orthanc.child) {
        stop_child(orthanc, kOrthancGrace, clock_);
        remove_pid_file(orthanc_pid_);
      }
    } else if (poll_child(orthanc, clock_) && clock_.now() >= orthanc.next_start &&
               left_nothing_behind(orthanc)) {
      start_orthanc(orthanc, config);
    }

    cfg_.status->with([&](HubStatus& s) {
      s.agent_running = agent.child != nullptr;
      s.agent_pid = agent.child ? std::optional<pid_t>(agent.child->pid()) : std::nullopt;
      s.orthanc_running = orthanc.child != nullptr;
      // Example: agent running, image server down with 3 restarts gives the image server message,
      // and the agent's message wins when both counts reach 3. Otherwise an earlier error, such as
      // a failed start, stays.
      if (s.agent_running && (s.orthanc_running || not_needed)) {
        s.error.reset();
      } else if (agent.restarts >= kKeepsStopping) {
        s.error = std::string(kAgentKeepsStopping);
      } else if (orthanc.restarts >= kKeepsStopping) {
        s.error = std::string(kOrthancKeepsStopping);
      }
      // The state is published even when none was read, replacing the one from the last pass.
      s.state = state;
    });
  }

  void stop_sequence(ChildSlot& agent, ChildSlot& orthanc) {
    // The agent ends first, with its grace: it may still use the image server while it ends.
    stop_child(agent, kAgentGrace, clock_);
    stop_child(orthanc, kOrthancGrace, clock_);
    // Orphans are ended only after both children have been stopped.
    spawner_.end_orphans();
    remove_pid_file(agent_pid_);
    remove_pid_file(orthanc_pid_);
    cfg_.status->with([](HubStatus& s) {
      s.agent_running = false;
      s.agent_pid.reset();
      s.orthanc_running = false;
    });
  }

  // cfg_ must stay declared first: clock_ and spawner_ are bound to objects owned by cfg_ in the
  // constructor, after the config has been moved in.
  SupervisorConfig cfg_;
  Clock& clock_;
  platform::Spawner& spawner_;
  const stdfs::path data_;
  const stdfs::path agent_pid_;
  const stdfs::path orthanc_pid_;
};

}  // namespace

// 2 << min(attempt, 5) gives 2, 4, 8, 16, 32 and then 64, and 64 is cut to 60.
std::chrono::seconds setup_retry_delay(unsigned attempt) {
  return std::min(std::chrono::seconds(2LL << std::min(attempt, 5U)), std::chrono::seconds(60));
}

Command setup_command(std::string_view resources, std::string_view data_dir,
                      const std::optional<std::string>& storage) {
  Command c;
  // The set-up and the agent are the same program, told apart by their first argument.
  c.program = fs::join(resources, kAgentProgram);
  c.args = {"hub-setup", "--data-dir", std::string(data_dir), "--resources",
            std::string(resources)};
  if (storage) {
    c.args.emplace_back("--storage");
    c.args.push_back(*storage);
  }
  c.in = Stdio::null();
  in_own_group(c, kSetupStopGrace);
  return c;
}

Command agent_command(std::string_view resources, std::string_view data_dir) {
  Command c;
  c.program = fs::join(resources, kAgentProgram);
  c.args = {"hub", "--data-dir", std::string(data_dir), "--resources", std::string(resources)};
  // Only the agent's standard input is a pipe.
  c.in = Stdio::pipe();
  in_own_group(c, kAgentGrace);
  return c;
}

Command orthanc_command(std::string_view resources, std::string_view data_dir,
                        std::string_view orthanc_config) {
  Command c;
  // The image server runs as resources/orthanc/Orthanc, with its settings text as its only
  // argument and data_dir/orthanc as its working folder.
  c.program = fs::join(fs::join(resources, "orthanc"), kOrthancProgram);
  c.args = {std::string(orthanc_config)};
  c.cwd = fs::join(data_dir, "orthanc");
  c.in = Stdio::null();
  in_own_group(c, kOrthancGrace);
  return c;
}

void supervise(SupervisorConfig config) {
  // The spawner is checked here because Supervisor dereferences it in its constructor.
  if (!config.spawner) {
    std::fputs("the hub supervisor has no spawner\n", stderr);
    std::abort();
  }
  // A missing flag or status is made here, so a direct call works without them.
  if (!config.stop) config.stop = std::make_shared<std::atomic<bool>>(false);
  if (!config.status) config.status = std::make_shared<Guarded<HubStatus>>();
  Supervisor(std::move(config)).run();
}

SupervisorHandle::SupervisorHandle(StopFlag stop, SharedStatus status, std::thread thread)
    : stop_(std::move(stop)), status_(std::move(status)), thread_(std::move(thread)) {}

SupervisorHandle& SupervisorHandle::operator=(SupervisorHandle&& other) noexcept {
  // The self-move check keeps a handle from stopping its own thread; otherwise the current thread
  // is stopped and joined before the other's is taken over.
  if (this != &other) {
    stop_and_join();
    stop_ = std::move(other.stop_);
    status_ = std::move(other.status_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

SupervisorHandle::~SupervisorHandle() { stop_and_join(); }

// A moved-from handle has no flag and no joinable thread, so this does nothing for it.
void SupervisorHandle::stop_and_join() {
  if (stop_) stop_->store(true, std::memory_order_seq_cst);
  if (thread_.joinable()) thread_.join();
}

SupervisorHandle start_supervisor(SupervisorConfig config) {
  if (!config.stop) config.stop = std::make_shared<std::atomic<bool>>(false);
  if (!config.status) config.status = std::make_shared<Guarded<HubStatus>>();
  // The flag and status are copied out before the config moves into the thread, so the handle and
  // the thread share them.
  StopFlag stop = config.stop;
  SharedStatus status = config.status;
  std::thread thread;
  try {
    thread = std::thread([config = std::move(config)]() mutable { supervise(std::move(config)); });
    // Named from here so that the name is there once the hub counts as started.
    pthread_setname_np(thread.native_handle(), "tavrin-hub");
  } catch (const std::system_error&) {
    // No thread: the hub counts as running, with its status left as it was made.
  }
  // When no thread could be made, stop_and_join on this handle only sets the flag.
  return SupervisorHandle(std::move(stop), std::move(status), std::move(thread));
}

}  // namespace tavrin::hub
