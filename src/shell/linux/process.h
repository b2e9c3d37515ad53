// Child processes on Linux: fork and exec with the standard streams a Command asks for, a child
// that is always reaped, and the Spawner the program's logic gets them through.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/process.h"
#include "util/os.h"

namespace tavrin {

class Process final : public shell::Child {
 public:
  Process(pid_t pid, Fd in, Fd out, Fd err);
  // A child leading its own group, with the warden that ends the group once `lifeline` closes
  // without a word (the program ended, or the child was dropped while its group ran).
  Process(pid_t pid, Fd in, Fd out, Fd err, pid_t warden, Fd lifeline);
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  ~Process() override;

  pid_t pid() const override { return pid_; }
  State try_wait() override;
  bool wait() override;
  void signal(int sig) override;
  void signal_group(int sig) override;
  void signal_all(int sig) override;
  State try_wait_all() override;
  std::optional<int> wait_status() const override { return status_; }
  bool reaped() const { return done_; }
  bool leads_group() const { return leads_group_; }

 private:
  void finish();
  // The warden goes now: quietly when the group is known to have ended, else it ends the group.
  void release_warden(bool group_ended);
  pid_t pid_ = -1;
  bool done_ = true;
  std::optional<int> status_;
  bool leads_group_ = false;
  pid_t warden_ = -1;
  Fd lifeline_;
};

// Some process of the group `pgid` other than `except` has not ended (zombies have).
bool group_has_live_process(pid_t pgid, pid_t except = -1);
// The process group of `pid`, from /proc; none when it is gone.
std::optional<pid_t> process_group_of(pid_t pid);
// Every process of group `pgid` that /proc shows, ended ones too.
std::vector<pid_t> group_members(pid_t pgid);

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
  std::optional<std::string> command_name(pid_t pid) override;
  bool has_ended(pid_t pid) override;
  bool leads_group(pid_t pid) override;
  bool group_running(pid_t pgid) override;
  void signal_process(pid_t pid, int sig) override;
  void signal_group(pid_t pgid, int sig) override;
  Result<std::string> running_executable() override;
  KeepAwake keep_awake(pid_t app_pid) override;
};

}  // namespace tavrin
