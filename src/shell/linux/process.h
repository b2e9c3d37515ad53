// A child process on Linux, always reaped: a plain child, or one leading its own group under
// its wardens. Started by spawn (shell/linux/spawn.h).
#pragma once

#include <sys/types.h>

#include <optional>

#include "shell/linux/warden.h"
#include "shell/process.h"

namespace tavrin {

class Process final : public platform::Child {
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

}  // namespace tavrin
