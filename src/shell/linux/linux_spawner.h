// The Spawner the program's logic gets on Linux: children through spawn and run_to_end
// (shell/linux/spawn.h), and what /proc tells of processes it did not start.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/process.h"

namespace tavrin {

class LinuxSpawner final : public platform::Spawner {
 public:
  using Spawner::run_to_end;
  Result<std::unique_ptr<platform::Child>> spawn(Command& command) override;
  Result<Output> run_to_end(Command command, Clock& clock, const std::function<bool()>& abandon,
                            std::chrono::milliseconds grace) override;
  bool runs_program(pid_t pid, std::string_view program) override;
  bool has_ended(pid_t pid) override;
  bool leads_group(pid_t pid) override;
  bool group_running(pid_t pgid) override;
  void signal_process(pid_t pid, int sig) override;
  void signal_group(pid_t pgid, int sig) override;
  Result<std::string> running_executable() override;
  KeepAwake keep_awake(pid_t app_pid) override;
  void keep_orphans() override;
  void end_orphans() override;
};

}  // namespace tavrin
