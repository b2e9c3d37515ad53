#include "shell/linux/child_exec.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>

#include "shell/linux/warden.h"

extern char** environ;

namespace tavrin {
namespace {

[[noreturn]] void fail_in_child(int report, int err) {
  (void)!::write(report, &err, sizeof err);
  ::_exit(127);
}

}  // namespace

void run_child(const ChildPlan& plan) {
  if (plan.end_with_parent) {
    // Even a kill -9 of the parent must not leave the child running.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail_in_child(plan.report, errno);
    if (::getppid() != plan.parent) ::_exit(127);  // the parent died before the line above
  }
  if (plan.own_process_group && ::setpgid(0, 0) != 0) fail_in_child(plan.report, errno);
  // A clean signal state: nothing blocked, and SIGPIPE back to its default even when the
  // program ignores it.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  if (plan.warded)
    for (const int sig : kWardenIgnoredSignals) ::signal(sig, SIG_DFL);
  for (int i = 0; i < 3; ++i) {
    int fd = plan.sources[i];
    if (plan.null_in[i]) {
      fd = ::open("/dev/null", i == 0 ? O_RDONLY : O_WRONLY);
      if (fd < 0) fail_in_child(plan.report, errno);
    }
    if (fd < 0) continue;
    if (fd == i) {
      ::fcntl(fd, F_SETFD, 0);
    } else if (::dup2(fd, i) < 0) {
      fail_in_child(plan.report, errno);
    }
  }
  // Whatever else is open in the program (other threads, other libraries, the wardens' own)
  // stays out; the report pipe closes itself at exec.
  if (plan.report > 3) ::close_range(3, static_cast<unsigned>(plan.report) - 1, 0);
  ::close_range(static_cast<unsigned>(plan.report) + 1, ~0U, 0);
  if (plan.cwd && ::chdir(plan.cwd) != 0) fail_in_child(plan.report, errno);
  ::execve(plan.program, plan.argv, plan.envp != nullptr ? plan.envp : environ);
  fail_in_child(plan.report, errno);
}

void run_warded_child(void* arg, pid_t warden) {
  ChildPlan plan = *static_cast<const ChildPlan*>(arg);
  plan.parent = warden;
  run_child(plan);
}

}  // namespace tavrin
