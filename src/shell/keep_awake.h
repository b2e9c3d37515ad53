// The keep-awake child of a running hub: it holds off idle sleep and ends by itself when the
// app's process ends. Ending a KeepAwake (replaced, dropped or stopped) kills and reaps it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string_view>

#include "shell/process.h"

namespace tavrin {

// systemd-inhibit holds an idle inhibitor for as long as its command runs; the command waits
// for the app's process to end.
inline constexpr std::string_view kKeepAwakeProgram = "/usr/bin/systemd-inhibit";
inline constexpr std::string_view kWaitProgram = "/usr/bin/tail";

class KeepAwake {
 public:
  KeepAwake() = default;  // holds nothing: the child could not be started
  explicit KeepAwake(Process child) : child_(std::move(child)) {}
  KeepAwake(KeepAwake&& other) noexcept : child_(std::move(other.child_)) { other.child_.reset(); }
  KeepAwake& operator=(KeepAwake&& other) noexcept {
    if (this != &other) {
      end();
      child_ = std::move(other.child_);
      other.child_.reset();
    }
    return *this;
  }
  ~KeepAwake() { end(); }

  bool holds_child() const { return child_.has_value(); }
  std::optional<pid_t> pid() const {
    return child_ ? std::optional<pid_t>(child_->pid()) : std::nullopt;
  }
  // SIGKILL to the child and what it started, reap, close its pipes; errors are ignored.
  void end();

 private:
  std::optional<Process> child_;
};

inline void stop_keep_awake(KeepAwake& keep_awake) { keep_awake.end(); }

// The keep-awake command for the process `app_pid`: standard streams on the null device, the
// app's environment and working folder, a process group of its own.
Command keep_awake_command(pid_t app_pid, std::string_view program = kKeepAwakeProgram);

// Starts the command; a KeepAwake holding nothing when it cannot be started.
KeepAwake start_keep_awake(Command command);

}  // namespace tavrin
