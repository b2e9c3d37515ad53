// The machinery the supervisor applies to each of its two programs: a slot with its restart
// bookkeeping and back-off, reaping, a graceful stop, clearing a process an earlier run left
// behind, pid files, and append-only logs with a single rotation. Everything here runs on the
// supervisor thread; a slot belongs to that thread alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/process.h"
#include "util/clock.h"
#include "util/result.h"

namespace tavrin::hub {

struct ChildSlot {
  ChildSlot(std::string slot_name, Clock::time_point now)
      : name(std::move(slot_name)), next_start(now) {}

  std::string name;  // "agent" or "orthanc": the stem of the log file
  std::unique_ptr<platform::Child> child;
  Fd stdin_pipe;               // the agent's standard input, open while it runs
  std::uint32_t restarts = 0;  // consecutive short runs and failed starts
  Clock::time_point next_start;
  std::optional<Clock::time_point> started_at;
  // The last child once it has exited, kept until what it started in its group has ended too,
  // so that nothing of it runs beside the next start.
  std::unique_ptr<platform::Child> ending;
};

// A run longer than this resets the restart count.
inline constexpr std::chrono::seconds kShortRun{300};
// A log larger than this is rotated at the next start.
inline constexpr std::uintmax_t kLogRotateSize = 10 * 1024 * 1024;

// 2 s doubled once per restart, up to five doublings, capped at 60 s.
std::chrono::seconds backoff_delay(std::uint32_t restarts);

// `run/<name>.pid` in the data folder.
std::filesystem::path pid_file(const std::filesystem::path& data_dir, std::string_view name);
// Written whole, in decimal without a line break; errors are ignored.
void write_pid_file(const std::filesystem::path& path, pid_t pid);
void remove_pid_file(const std::filesystem::path& path);

// Spawns a prepared command into an empty slot. A failure counts as a restart and sets the
// back-off; the error is the system's text. On success `stdin_line` (when given, and the
// command's standard input is a pipe) is written with a line feed and the pipe stays open in
// the slot, then the pid file is written and the start time noted.
Result<Ok> start_child(ChildSlot& slot, platform::Spawner& spawner, Command& command,
                       const std::filesystem::path& pid_path, Clock& clock,
                       std::optional<std::string_view> stdin_line = std::nullopt);

// Reaps the child if it has exited; true when the slot is empty afterwards.
bool poll_child(ChildSlot& slot, Clock& clock);
// Nothing of the slot's last child is left (its group has ended); a start waits for it.
bool left_nothing_behind(ChildSlot& slot);

enum class StopOutcome { NoChild, Exited, Killed };
// Closes the standard input, sends SIGTERM, polls every 100 ms for `grace`, then SIGKILL.
// The slot's restart count and next start are left as they were.
StopOutcome stop_child(ChildSlot& slot, std::chrono::seconds grace, Clock& clock);

// How long a stale process has to end after SIGTERM, and after SIGKILL.
inline constexpr std::chrono::milliseconds kStaleGrace{2000};

struct ChildStop {
  ChildSlot& slot;
  std::chrono::seconds grace;
};
// Stops several children at once: in the order given, each has its standard input closed and
// gets SIGTERM; then all are polled every 100 ms, each killed when its own grace has passed.
// The whole stop takes the longest grace, not their sum. One outcome per slot, in order.
std::vector<StopOutcome> stop_children(std::span<const ChildStop> stops, Clock& clock);

// Ends a process named in a pid file that an earlier run left behind, when the system says it
// still runs `program`: SIGTERM, and SIGKILL when it is still that program after the grace. The pid
// file is then removed. Silent in every failure.
void kill_stale(const std::filesystem::path& pid_path, std::string_view program,
                platform::Spawner& spawner, Clock& clock);

// An append handle of `logs/hub-<name>.log` in the data folder, rotating a log grown past
// 10 MiB first; none when the folder or file cannot be opened.
std::optional<Fd> open_child_log(const std::filesystem::path& data_dir, std::string_view name);

// Points the command's standard output and error at the slot's log (two handles of the same
// file), or both at the null device when the log cannot be opened.
void log_child_output(Command& command, const std::filesystem::path& data_dir,
                      std::string_view name);

}  // namespace tavrin::hub
