#include "core/hub/child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>
#include <system_error>

#include "core/state/white_space.h"
#include "util/fs.h"
#include "util/os.h"
#include "util/utf8.h"

namespace tavrin::hub {
namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

namespace {

void count_restart(ChildSlot& slot, Clock& clock) {
  if (slot.restarts < std::numeric_limits<std::uint32_t>::max()) ++slot.restarts;
  slot.next_start = clock.now() + backoff_delay(slot.restarts);
}

// A signed 32-bit decimal with an optional sign.
std::optional<std::int32_t> parse_i32(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty() || text.front() == '-') return std::nullopt;
  }
  std::int32_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

}  // namespace

std::chrono::seconds backoff_delay(std::uint32_t restarts) {
  const std::uint32_t doublings = std::min<std::uint32_t>(restarts, 5);
  return std::min(std::chrono::seconds(2LL << doublings), std::chrono::seconds(60));
}

stdfs::path pid_file(const stdfs::path& data_dir, std::string_view name) {
  return data_dir / "run" / (std::string(name) + ".pid");
}

void write_pid_file(const stdfs::path& path, pid_t pid) {
  (void)fs::write_file(path.string(), std::to_string(pid));
}

void remove_pid_file(const stdfs::path& path) {
  std::error_code ec;
  stdfs::remove(path, ec);
}

Result<Ok> start_child(ChildSlot& slot, platform::Spawner& spawner, Command& command,
                       const stdfs::path& pid_path, Clock& clock,
                       std::optional<std::string_view> stdin_line) {
  auto spawned = spawner.spawn(command);
  if (!spawned) {
    count_restart(slot, clock);
    return unexpected(spawned.error());
  }
  std::unique_ptr<platform::Child> child = std::move(*spawned);
  if (stdin_line && child->stdin_pipe) {
    std::string line(*stdin_line);
    line += '\n';
    (void)write_all(child->stdin_pipe.get(), line);
    slot.stdin_pipe = std::move(child->stdin_pipe);
  }
  write_pid_file(pid_path, child->pid());
  slot.child = std::move(child);
  slot.started_at = clock.now();
  return Ok{};
}

bool poll_child(ChildSlot& slot, Clock& clock) {
  if (!slot.child) return true;
  if (slot.child->try_wait() == platform::Child::State::Running) return false;
  if (slot.started_at && clock.now() - *slot.started_at > kShortRun) {
    slot.restarts = 0;
    slot.next_start = clock.now() + backoff_delay(0);
  } else {
    count_restart(slot, clock);
  }
  slot.ending = std::move(slot.child);
  slot.stdin_pipe.reset();
  return true;
}

bool left_nothing_behind(ChildSlot& slot) {
  if (!slot.ending) return true;
  if (slot.ending->try_wait_all() == platform::Child::State::Running) return false;
  slot.ending.reset();
  return true;
}

StopOutcome stop_child(ChildSlot& slot, std::chrono::seconds grace, Clock& clock) {
  const ChildStop stop{slot, grace};
  return stop_children(std::span(&stop, 1), clock).front();
}

std::vector<StopOutcome> stop_children(std::span<const ChildStop> stops, Clock& clock) {
  struct Stopping {
    std::unique_ptr<platform::Child> child;
    Clock::time_point sent;
  };
  std::vector<StopOutcome> outcomes(stops.size(), StopOutcome::NoChild);
  std::vector<Stopping> stopping(stops.size());
  for (std::size_t i = 0; i < stops.size(); ++i) {
    ChildSlot& slot = stops[i].slot;
    slot.stdin_pipe.reset();
    if (!slot.child) continue;
    stopping[i].child = std::move(slot.child);
    // The whole group: what the program started itself ends with it.
    stopping[i].child->signal_all(SIGTERM);
    stopping[i].sent = clock.now();
  }
  // Each child's grace runs from its own signal; the waits overlap.
  while (true) {
    bool waiting = false;
    for (std::size_t i = 0; i < stops.size(); ++i) {
      auto& child = stopping[i].child;
      if (!child) continue;
      if (child->try_wait_all() == platform::Child::State::Exited) {
        outcomes[i] = StopOutcome::Exited;
      } else if (clock.now() - stopping[i].sent >= stops[i].grace) {
        child->signal_all(SIGKILL);
        child->wait();
        outcomes[i] = StopOutcome::Killed;
      } else {
        waiting = true;
        continue;
      }
      child.reset();
    }
    if (!waiting) return outcomes;
    clock.sleep_for(100ms);
  }
}

namespace {

// Polls every 100 ms, for at most `bound`, until `ended` says so.
template <typename Ended>
bool gone_within(const Ended& ended, std::chrono::milliseconds bound, Clock& clock) {
  const auto start = clock.now();
  while (!ended()) {
    if (clock.now() - start >= bound) return false;
    clock.sleep_for(100ms);
  }
  return true;
}

}  // namespace

void kill_stale(const stdfs::path& pid_path, std::string_view program, platform::Spawner& spawner,
                Clock& clock) {
  // A pid file is a number: anything larger, or not a file, is no pid file.
  const auto text = fs::read_file(pid_path.string(), 64);
  if (!text || !is_valid_utf8(*text)) return;
  const auto pid = parse_i32(text::trim(*text));
  if (!pid) return;

  // Only a real process id is signalled: 0 and negative ids name process groups.
  if (*pid > 0 && spawner.runs_program(*pid, program)) {
    // One that leads its own group is ended with everything it started.
    const bool group = spawner.leads_group(*pid);
    const auto ended = [&] {
      return group ? !spawner.group_running(*pid) : spawner.has_ended(*pid);
    };
    if (group) {
      spawner.signal_group(*pid, SIGTERM);
    } else {
      spawner.signal_process(*pid, SIGTERM);
    }
    // One that ignores SIGTERM would run beside the new child: after the grace it is killed,
    // when it is still that program. A group that still runs holds on to its id.
    if (!gone_within(ended, kStaleGrace, clock)) {
      if (group) {
        spawner.signal_group(*pid, SIGKILL);
      } else if (spawner.runs_program(*pid, program)) {
        spawner.signal_process(*pid, SIGKILL);
      }
      (void)gone_within(ended, kStaleGrace, clock);
    }
  }
  remove_pid_file(pid_path);
}

std::optional<Fd> open_child_log(const stdfs::path& data_dir, std::string_view name) {
  const stdfs::path logs = data_dir / "logs";
  // The logs are the user's alone.
  if (!fs::create_dir_all(logs.string(), 0700)) return std::nullopt;
  std::error_code ec;
  const stdfs::path log = logs / ("hub-" + std::string(name) + ".log");
  const auto size = stdfs::file_size(log, ec);
  if (!ec && size > kLogRotateSize) {
    stdfs::rename(log, logs / ("hub-" + std::string(name) + ".1.log"), ec);
  }
  Fd fd(::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return std::nullopt;
  ::fchmod(fd.get(), 0600);  // a log an earlier version made readable by all
  return fd;
}

void log_child_output(Command& command, const stdfs::path& data_dir, std::string_view name) {
  auto out = open_child_log(data_dir, name);
  auto err = open_child_log(data_dir, name);
  if (out && err) {
    command.out = Stdio::to(std::move(*out));
    command.err = Stdio::to(std::move(*err));
  } else {
    command.out = Stdio::null();
    command.err = Stdio::null();
  }
}

}  // namespace tavrin::hub
