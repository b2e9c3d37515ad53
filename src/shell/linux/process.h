// Child processes on Linux: fork and exec with the standard streams a Command asks for, a child
// that is always reaped, and the Spawner the program's logic gets them through.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "shell/process.h"
#include "util/os.h"

namespace tavrin {

class Process final : public shell::Child {
 public:
  Process(pid_t pid, Fd in, Fd out, Fd err);
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  ~Process() override;

  pid_t pid() const override { return pid_; }
  State try_wait() override;
  bool wait() override;
  void signal(int sig) override;
  void signal_group(int sig) override;
  std::optional<int> wait_status() const override { return status_; }
  bool reaped() const { return done_; }

 private:
  void finish();
  pid_t pid_ = -1;
  bool done_ = true;
  std::optional<int> status_;
};

// Spawns the command. Its File handles are consumed. The error is the system's text.
Result<Process> spawn(Command& command);

// As Spawner::run_to_end.
Result<Output> run_to_end(Command command, Clock& clock, const std::function<bool()>& abandon = {},
                          std::chrono::milliseconds grace = std::chrono::seconds(2));

class LinuxSpawner final : public shell::Spawner {
 public:
  using Spawner::run_to_end;
  Result<std::unique_ptr<shell::Child>> spawn(Command& command) override;
  Result<Output> run_to_end(Command command, Clock& clock, const std::function<bool()>& abandon,
                            std::chrono::milliseconds grace) override;
};

}  // namespace tavrin
