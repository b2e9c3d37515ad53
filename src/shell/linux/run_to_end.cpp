#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "shell/linux/interrupted.h"
#include "shell/linux/spawn.h"
#include "util/os.h"

namespace tavrin {
namespace {

// How often `abandon` is asked, and the wardens' reports looked at, while a run waits on its
// descriptors: a wait the Clock cannot take, as no clock wakes on a descriptor.
constexpr int kLookEveryMs = 200;

// Reads what the pipe holds right now, without waiting, and closes it: what a child wrote
// before its end is there, and a helper that keeps writing cannot keep the reader.
void drain(Fd& pipe, std::string& sink) {
  if (!pipe) return;
  int left = 0;
  if (::ioctl(pipe.get(), FIONREAD, &left) == 0 &&
      ::fcntl(pipe.get(), F_SETFL, ::fcntl(pipe.get(), F_GETFL) | O_NONBLOCK) == 0) {
    char buf[4096];
    while (left > 0) {
      const ssize_t got = retry_interrupted([&] {
        return ::read(pipe.get(), buf, std::min(sizeof buf, static_cast<std::size_t>(left)));
      });
      if (got <= 0) break;
      sink.append(buf, static_cast<std::size_t>(got));
      left -= static_cast<int>(got);
    }
  }
  pipe.reset();
}

}  // namespace

Result<Output> run_to_end(Command command, Clock& clock, const std::function<bool()>& abandon,
                          std::chrono::milliseconds grace) {
  using namespace std::chrono_literals;
  command.out = Stdio::pipe();
  command.err = Stdio::pipe();
  auto spawned = spawn(command);
  if (!spawned) return unexpected(spawned.error());
  Process& child = *spawned;
  Output output;

  const auto give_up = [&]() {
    child.stdout_pipe.reset();
    child.stderr_pipe.reset();
    child.signal_all(SIGTERM);
    const auto sent = clock.now();
    while (child.try_wait_all() == Process::State::Running) {
      if (clock.now() - sent >= grace) {
        child.signal_all(SIGKILL);
        child.wait();
        break;
      }
      clock.sleep_for(100ms);
    }
    output.abandoned = true;
  };

  // The child's end is what decides, not the end of its output: a helper it leaves behind may
  // hold the pipes open. A plain child's end shows on a pidfd (taken while it is unreaped), a
  // warded child's on its wardens' reports.
  Fd pidfd(child.leads_group() ? -1 : static_cast<int>(::syscall(SYS_pidfd_open, child.pid(), 0)));
  std::string* sinks[2] = {&output.out, &output.err};
  Fd* pipes[2] = {&child.stdout_pipe, &child.stderr_pipe};
  while (child.try_wait() == Process::State::Running) {
    pollfd fds[3];
    nfds_t n = 0;
    int which[3];
    for (int i = 0; i < 2; ++i) {
      if (*pipes[i]) {
        fds[n] = {pipes[i]->get(), POLLIN, 0};
        which[n++] = i;
      }
    }
    const int end_fd = child.leads_group() ? child.wardens_fd() : pidfd.get();
    if (end_fd >= 0) {
      fds[n] = {end_fd, POLLIN, 0};
      which[n++] = -1;
    }
    const int ready = ::poll(fds, n, kLookEveryMs);
    if (ready < 0 && errno != EINTR) return unexpected(system_error_text(errno));
    for (nfds_t k = 0; ready > 0 && k < n; ++k) {
      if (fds[k].revents == 0 || which[k] < 0) continue;
      char buf[4096];
      const ssize_t got = retry_interrupted([&] { return ::read(fds[k].fd, buf, sizeof buf); });
      if (got > 0) {
        sinks[which[k]]->append(buf, static_cast<std::size_t>(got));
      } else if (got == 0) {
        pipes[which[k]]->reset();
      } else if (errno != EAGAIN) {
        return unexpected(system_error_text(errno));
      }
    }
    if (abandon && abandon()) {
      give_up();
      return output;
    }
  }
  drain(child.stdout_pipe, output.out);
  drain(child.stderr_pipe, output.err);
  if (!child.wait_status()) return unexpected(system_error_text(ECHILD));
  output.status = *child.wait_status();
  // What the child left in its group, or anywhere below its wardens, is ended by them with the
  // group's grace; the run is over when nothing of it is left.
  while (child.try_wait_all() == Process::State::Running) {
    pollfd p{child.wardens_fd(), POLLIN, 0};
    (void)::poll(&p, 1, kLookEveryMs);
  }
  return output;
}

}  // namespace tavrin
