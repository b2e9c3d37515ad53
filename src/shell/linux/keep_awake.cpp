#include "shell/keep_awake.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

#include <string>

namespace tavrin {

struct KeepAwake::Held {
  std::mutex mutex;  // the child is signalled and reaped only under it
  std::unique_ptr<shell::Child> child;
  pid_t pid;
  std::thread reaper;

  explicit Held(std::unique_ptr<shell::Child> p) : child(std::move(p)), pid(child->pid()) {}

  // Waits without reaping, then reaps under the lock: a signal sent under the lock never
  // reaches a pid that another process has taken since.
  void reap_when_ended() {
    siginfo_t info{};
    int rc;
    do {
      rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
    } while (rc != 0 && errno == EINTR);
    const std::lock_guard lock(mutex);
    (void)child->try_wait();
  }
};

KeepAwake::KeepAwake(std::unique_ptr<shell::Child> child)
    : held_(std::make_unique<Held>(std::move(child))) {
  try {
    held_->reaper = std::thread([held = held_.get()] { held->reap_when_ended(); });
  } catch (const std::system_error&) {
    // No thread: the child is reaped when it is ended.
  }
}

KeepAwake::KeepAwake(KeepAwake&& other) noexcept = default;

KeepAwake& KeepAwake::operator=(KeepAwake&& other) noexcept {
  if (this != &other) {
    end();
    held_ = std::move(other.held_);
  }
  return *this;
}

KeepAwake::~KeepAwake() { end(); }

std::optional<pid_t> KeepAwake::pid() const {
  return held_ ? std::optional<pid_t>(held_->pid) : std::nullopt;
}

void KeepAwake::end() {
  if (!held_) return;
  const std::unique_ptr<Held> held = std::move(held_);
  {
    const std::lock_guard lock(held->mutex);
    // The group too: the waiting command would otherwise outlive the inhibitor.
    held->child->signal_group(SIGKILL);
    held->child->signal(SIGKILL);
  }
  if (held->reaper.joinable()) held->reaper.join();
  const std::lock_guard lock(held->mutex);
  held->child->wait();
}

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

KeepAwake start_keep_awake(shell::Spawner& spawner, Command command) {
  auto child = spawner.spawn(command);
  if (!child) return KeepAwake();
  return KeepAwake(std::move(*child));
}

}  // namespace tavrin
