#include "shell/keep_awake.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

#include <string>

#include "shell/linux/interrupted.h"

namespace tavrin {

namespace {

class ChildHeld final : public KeepAwake::Held {
 public:
  explicit ChildHeld(std::unique_ptr<platform::Child> p)
      : child_(std::move(p)), pid_(child_->pid()) {
    try {
      reaper_ = std::thread([this] { reap_when_ended(); });
    } catch (const std::system_error&) {
      // No thread: the child is reaped when it is ended.
    }
  }
  ~ChildHeld() override { end(); }

  pid_t pid() const override { return pid_; }

  void end() override {
    {
      const std::lock_guard lock(mutex_);
      if (ended_) return;
      ended_ = true;
      // The group too: the waiting command would otherwise outlive the inhibitor.
      child_->signal_group(SIGKILL);
      child_->signal(SIGKILL);
    }
    if (reaper_.joinable()) reaper_.join();
    const std::lock_guard lock(mutex_);
    child_->wait();
  }

 private:
  // Waits without reaping, then reaps under the lock: a signal sent under the lock never
  // reaches a pid that another process has taken since.
  void reap_when_ended() {
    siginfo_t info{};
    (void)retry_interrupted(
        [&] { return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT); });
    const std::lock_guard lock(mutex_);
    (void)child_->try_wait();
  }

  std::mutex mutex_;  // the child is signalled and reaped only under it
  std::unique_ptr<platform::Child> child_;
  const pid_t pid_;
  bool ended_ = false;
  std::thread reaper_;
};

}  // namespace

Command keep_awake_command(pid_t app_pid, std::string_view program) {
  Command c;
  c.program = std::string(program);
  c.args = {"--what=idle",
            "--who=Tavrin Hospital",
            "--why=The machines hub is running",
            "--mode=block",
            std::string(kWaitProgram),
            "--pid=" + std::to_string(app_pid),
            "-f",
            "/dev/null"};
  c.in = Stdio::null();
  c.out = Stdio::null();
  c.err = Stdio::null();
  c.own_process_group = true;
  // It ends by itself with the app; it may be started on a pool thread that ends sooner.
  c.end_with_parent = false;
  return c;
}

KeepAwake start_keep_awake(platform::Spawner& spawner, Command command) {
  auto child = spawner.spawn(command);
  if (!child) return KeepAwake();
  return KeepAwake(std::make_unique<ChildHeld>(std::move(*child)));
}

}  // namespace tavrin
