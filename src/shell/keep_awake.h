// The keep-awake child of a running hub: it holds off idle sleep and ends by itself when the
// app's process ends. Ending a KeepAwake (replaced, dropped or stopped) kills and reaps it.
#pragma once

#include <sys/types.h>

#include <memory>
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
  // Reaps the child as soon as it ends by itself, so that none stays a zombie while the hub runs.
  explicit KeepAwake(std::unique_ptr<shell::Child> child);
  KeepAwake(KeepAwake&& other) noexcept;
  KeepAwake& operator=(KeepAwake&& other) noexcept;
  ~KeepAwake();

  bool holds_child() const { return held_ != nullptr; }
  std::optional<pid_t> pid() const;
  // SIGKILL to the child and what it started, reap, close its pipes; errors are ignored.
  void end();

 private:
  struct Held;
  std::unique_ptr<Held> held_;
};

inline void stop_keep_awake(KeepAwake& keep_awake) { keep_awake.end(); }

// The keep-awake command for the process `app_pid`: standard streams on the null device, the
// app's environment and working folder, a process group of its own.
Command keep_awake_command(pid_t app_pid, std::string_view program = kKeepAwakeProgram);

// Starts the command; a KeepAwake holding nothing when it cannot be started.
KeepAwake start_keep_awake(shell::Spawner& spawner, Command command);

}  // namespace tavrin
