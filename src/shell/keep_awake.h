// The keep-awake child of a running hub: it holds off idle sleep and ends by itself when the
// app's process ends. Ending a KeepAwake (replaced, dropped or stopped) kills and reaps it. The
// program's logic gets one from its Spawner; the Linux one is in shell/linux/keep_awake.cpp.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "shell/process.h"

namespace tavrin {

// systemd-inhibit holds an idle inhibitor for as long as its command runs; the command waits
// for the app's process to end.
inline constexpr std::string_view kKeepAwakeProgram = "/usr/bin/systemd-inhibit";
inline constexpr std::string_view kWaitProgram = "/usr/bin/tail";

class KeepAwake {
 public:
  // What holds the child: the platform's.
  class Held {
   public:
    virtual ~Held() = default;
    virtual pid_t pid() const = 0;
    // SIGKILL to the child and what it started, reap, close its pipes; errors are ignored.
    virtual void end() = 0;
  };

  KeepAwake() = default;  // holds nothing: the child could not be started
  explicit KeepAwake(std::unique_ptr<Held> held) : held_(std::move(held)) {}
  KeepAwake(KeepAwake&& other) noexcept = default;
  KeepAwake& operator=(KeepAwake&& other) noexcept {
    if (this != &other) {
      end();
      held_ = std::move(other.held_);
    }
    return *this;
  }
  ~KeepAwake() { end(); }

  bool holds_child() const { return held_ != nullptr; }
  std::optional<pid_t> pid() const {
    return held_ ? std::optional<pid_t>(held_->pid()) : std::nullopt;
  }
  void end() {
    if (!held_) return;
    const std::unique_ptr<Held> held = std::move(held_);
    held->end();
  }

 private:
  std::unique_ptr<Held> held_;
};

inline void stop_keep_awake(KeepAwake& keep_awake) { keep_awake.end(); }

// The keep-awake command for the process `app_pid`: standard streams on the null device, the
// app's environment and working folder, a process group of its own.
Command keep_awake_command(pid_t app_pid, std::string_view program = kKeepAwakeProgram);

// Starts the command; a KeepAwake holding nothing when it cannot be started. Reaps the child as
// soon as it ends by itself, so that none stays a zombie while the hub runs.
KeepAwake start_keep_awake(platform::Spawner& spawner, Command command);

}  // namespace tavrin
