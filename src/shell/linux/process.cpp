/*
 * Process owns one spawned child and the parent's ends of its pipes, and tracks whether the child
 * is reaped (done_) and its wait status. A plain child is reaped here with waitpid. A warded child
 * is never waited on directly: its end and status come from the WardenLink, which hear_wardens
 * reads, and signals become orders to the wardens. Once done_ is set, no signal goes to the pid
 * directly. The destructor and move-assignment SIGKILL and wait for a child not yet done, then
 * drop the warden link.
 */
#include "shell/linux/process.h"

#include <signal.h>
#include <sys/wait.h>

#include <utility>

#include "shell/linux/interrupted.h"

namespace tavrin {

// done_ starts false, so finish() will kill and reap this pid. The pipe members come from
// platform::Child, so they are set in the body.
Process::Process(pid_t pid, Fd in, Fd out, Fd err) : pid_(pid), done_(false) {
  stdin_pipe = std::move(in);
  stdout_pipe = std::move(out);
  stderr_pipe = std::move(err);
}

// Delegates for the pid and pipes, then marks the child as leading its group.
Process::Process(pid_t pid, Fd in, Fd out, Fd err, WardenLink wardens)
    : Process(pid, std::move(in), std::move(out), std::move(err)) {
  leads_group_ = true;
  wardens_ = std::move(wardens);
}

// The moved-from object is left with pid -1, done_ true and no wardens. Its finish() then neither
// signals, waits, nor drops a link.
Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      done_(std::exchange(other.done_, true)),
      status_(other.status_),
      leads_group_(std::exchange(other.leads_group_, false)),
      wardens_(std::exchange(other.wardens_, std::nullopt)) {
  stdin_pipe = std::move(other.stdin_pipe);
  stdout_pipe = std::move(other.stdout_pipe);
  stderr_pipe = std::move(other.stderr_pipe);
}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    // Ends and reaps the child this object held before taking the other's, so the old child is not
    // left running unreaped.
    finish();
    stdin_pipe = std::move(other.stdin_pipe);
    stdout_pipe = std::move(other.stdout_pipe);
    stderr_pipe = std::move(other.stderr_pipe);
    pid_ = std::exchange(other.pid_, -1);
    done_ = std::exchange(other.done_, true);
    status_ = other.status_;
    leads_group_ = std::exchange(other.leads_group_, false);
    wardens_ = std::exchange(other.wardens_, std::nullopt);
  }
  return *this;
}

Process::~Process() { finish(); }

void Process::finish() {
  if (!done_) {
    // For a plain child signal_all reaches only its pid; for a warded one it is an order to the
    // wardens.
    signal_all(SIGKILL);
    wait();
  }
  // What is left below the wardens is theirs to end, with the group's grace.
  wardens_.reset();
}

void Process::hear_wardens(bool block) {
  wardens_->read(block);
  // The reports are read even when done_ is already set, so pending news is consumed.
  if (done_) return;
  if (wardens_->status()) {
    done_ = true;
    status_ = wardens_->status();
  } else if (wardens_->gone()) {
    // done_ without a status: wait() then returns false and try_wait() returns Unknown.
    done_ = true;  // ended with its wardens, and nobody could tell how
  }
}

Process::State Process::try_wait() {
  // Whether a status was recorded decides between Exited and Unknown.
  if (done_) return status_ ? State::Exited : State::Unknown;
  if (wardens_) {
    hear_wardens(false);
    if (!done_) return State::Running;
    return status_ ? State::Exited : State::Unknown;
  }
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child still runs.
  const pid_t r = retry_interrupted([&] { return ::waitpid(pid_, &status, WNOHANG); });
  if (r == 0) return State::Running;
  done_ = true;  // reaped, or not ours to reap any more: never signal that pid again
  // A negative result, such as ECHILD after another reaper, still counts as done but has no
  // status.
  if (r < 0) return State::Unknown;
  status_ = status;
  return State::Exited;
}

bool Process::wait() {
  if (done_) return status_.has_value();
  if (wardens_) {
    hear_wardens(true);
    return status_.has_value();
  }
  int status = 0;
  // This blocks. done_ is set even when waitpid fails, so the pid is never signalled afterwards.
  const pid_t r = retry_interrupted([&] { return ::waitpid(pid_, &status, 0); });
  done_ = true;
  if (r < 0) return false;
  status_ = status;
  return true;
}

Process::State Process::try_wait_all() {
  if (!wardens_) return try_wait();
  hear_wardens(false);
  // A warded child counts as Exited only once its wardens are gone, not merely the child.
  // hear_wardens still records the child's own status along the way.
  return wardens_->gone() ? State::Exited : State::Running;
}

void Process::signal(int sig) {
  if (wardens_) {
    // The warden holds the child unreaped until it ends: its pid cannot name another.
    wardens_->order(Whom::child, sig);
  } else if (!done_ && pid_ > 0) {
    ::kill(pid_, sig);
  }
}

void Process::signal_group(int sig) {
  if (wardens_) {
    wardens_->order(Whom::group, sig);
  } else if (!done_ && pid_ > 0) {
    // While the leader is unreaped its pid cannot name another group.
    ::kill(-pid_, sig);
  }
}

void Process::signal_all(int sig) {
  if (wardens_) {
    wardens_->order(Whom::all, sig);
  } else {
    // Without wardens, "all" is just the child's pid, not its group.
    signal(sig);
  }
}

}  // namespace tavrin
