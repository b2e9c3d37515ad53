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

#include "shell/linux/warden.h"
#include "shell/process.h"
#include "util/os.h"

namespace tavrin {

class Process final : public shell::Child {
 public:
  Process(pid_t pid, Fd in, Fd out, Fd err);
  // A child leading its own group under its wardens (shell/linux/warden.h), which end the group
  // and everything the child started once the child has ended, or the link is dropped (the
  // program ended, or let the child go).
  Process(pid_t pid, Fd in, Fd out, Fd err, WardenLink wardens);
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
  // The wardens of a child in its own group: the child's parent and the second one; -1 for a
  // plain child.
  pid_t warden() const { return wardens_ ? wardens_->warden() : -1; }
  pid_t second_warden() const { return wardens_ ? wardens_->second() : -1; }
  // Readable once there is news of a warded child's end (-1 for a plain child).
  int wardens_fd() const { return wardens_ ? wardens_->reports_fd() : -1; }

 private:
  void finish();
  // Takes in what the wardens reported; with `block`, until the child's end is known.
  void hear_wardens(bool block);
  pid_t pid_ = -1;
  bool done_ = true;
  std::optional<int> status_;
  bool leads_group_ = false;
  std::optional<WardenLink> wardens_;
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
