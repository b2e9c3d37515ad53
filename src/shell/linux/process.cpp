#include "shell/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace tavrin {
namespace {

// Keeps a descriptor clear of 0-2, so that setting up one standard stream of the child can
// never clobber the source of another (a program may run with its own standard streams closed).
int above_standard(int fd) {
  if (fd > 2) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&fa_); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&fa_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &fa_; }

 private:
  posix_spawn_file_actions_t fa_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { posix_spawnattr_init(&attr_); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attr_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

struct PipeEnds {
  Fd parent, child;
};

Result<PipeEnds> make_pipe(bool child_reads) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return unexpected(system_error_text(errno));
  Fd read_end(above_standard(p[0]));
  Fd write_end(above_standard(p[1]));
  if (!read_end || !write_end) return unexpected(system_error_text(EMFILE));
  if (child_reads) return PipeEnds{std::move(write_end), std::move(read_end)};
  return PipeEnds{std::move(read_end), std::move(write_end)};
}

}  // namespace

std::string system_error_text(int err) {
  char buf[256];
  const char* text = strerror_r(err, buf, sizeof buf);  // the GNU form returns the text
  return std::string(text) + " (os error " + std::to_string(err) + ")";
}

Process::Process(pid_t pid, Fd in, Fd out, Fd err)
    : stdin_pipe(std::move(in)),
      stdout_pipe(std::move(out)),
      stderr_pipe(std::move(err)),
      pid_(pid),
      done_(false) {}

Process::Process(Process&& other) noexcept
    : stdin_pipe(std::move(other.stdin_pipe)),
      stdout_pipe(std::move(other.stdout_pipe)),
      stderr_pipe(std::move(other.stderr_pipe)),
      pid_(std::exchange(other.pid_, -1)),
      done_(std::exchange(other.done_, true)),
      status_(other.status_) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    finish();
    stdin_pipe = std::move(other.stdin_pipe);
    stdout_pipe = std::move(other.stdout_pipe);
    stderr_pipe = std::move(other.stderr_pipe);
    pid_ = std::exchange(other.pid_, -1);
    done_ = std::exchange(other.done_, true);
    status_ = other.status_;
  }
  return *this;
}

Process::~Process() { finish(); }

void Process::finish() {
  if (!done_) {
    signal(SIGKILL);
    wait();
  }
}

Process::State Process::try_wait() {
  if (done_) return status_ ? State::Exited : State::Unknown;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return State::Running;
  done_ = true;  // reaped, or not ours to reap any more: never signal that pid again
  if (r < 0) return State::Unknown;
  status_ = status;
  return State::Exited;
}

bool Process::wait() {
  if (done_) return status_.has_value();
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  done_ = true;
  if (r < 0) return false;
  status_ = status;
  return true;
}

void Process::signal(int sig) {
  if (!done_ && pid_ > 0) ::kill(pid_, sig);
}

void Process::signal_group(int sig) {
  // While the leader is unreaped its pid cannot name another group.
  if (!done_ && pid_ > 0) ::kill(-pid_, sig);
}

Result<Process> spawn(Command& command) {
  SpawnActions actions;
  SpawnAttributes attributes;
  Fd parent_ends[3];
  Fd child_ends[3];
  Stdio* streams[3] = {&command.in, &command.out, &command.err};
  for (int i = 0; i < 3; ++i) {
    Stdio& s = *streams[i];
    switch (s.kind) {
      case Stdio::Kind::Inherit:
        break;
      case Stdio::Kind::Null:
        posix_spawn_file_actions_addopen(actions.get(), i, "/dev/null",
                                         i == 0 ? O_RDONLY : O_WRONLY, 0);
        break;
      case Stdio::Kind::Pipe: {
        auto ends = make_pipe(i == 0);
        if (!ends) return unexpected(ends.error());
        parent_ends[i] = std::move(ends->parent);
        child_ends[i] = std::move(ends->child);
        posix_spawn_file_actions_adddup2(actions.get(), child_ends[i].get(), i);
        break;
      }
      case Stdio::Kind::File:
        child_ends[i] = Fd(above_standard(s.file.release()));
        if (!child_ends[i]) return unexpected(system_error_text(EMFILE));
        posix_spawn_file_actions_adddup2(actions.get(), child_ends[i].get(), i);
        break;
    }
  }
  // Whatever else is open in the program (other threads, other libraries) stays out.
  posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
  if (command.cwd) posix_spawn_file_actions_addchdir_np(actions.get(), command.cwd->c_str());

  // A clean signal state: nothing blocked, and SIGPIPE back to its default even when the
  // program ignores it.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(attributes.get(), &none);
  posix_spawnattr_setsigdefault(attributes.get(), &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (command.own_process_group) {
    posix_spawnattr_setpgroup(attributes.get(), 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(attributes.get(), flags);

  std::vector<char*> argv;
  argv.push_back(command.program.data());
  for (auto& a : command.args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int rc = posix_spawn(&pid, command.program.c_str(), actions.get(), attributes.get(),
                             argv.data(), environ);
  if (rc != 0) return unexpected(system_error_text(rc));
  return Process(pid, std::move(parent_ends[0]), std::move(parent_ends[1]),
                 std::move(parent_ends[2]));
}

bool Output::success() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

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
    child.signal(SIGTERM);
    const auto sent = clock.now();
    while (child.try_wait() == Process::State::Running) {
      if (clock.now() - sent >= grace) {
        child.signal(SIGKILL);
        child.wait();
        break;
      }
      clock.sleep_for(100ms);
    }
    output.abandoned = true;
  };

  std::string* sinks[2] = {&output.out, &output.err};
  Fd* pipes[2] = {&child.stdout_pipe, &child.stderr_pipe};
  while (*pipes[0] || *pipes[1]) {
    pollfd fds[2];
    nfds_t n = 0;
    int which[2];
    for (int i = 0; i < 2; ++i) {
      if (*pipes[i]) {
        fds[n] = {pipes[i]->get(), POLLIN, 0};
        which[n++] = i;
      }
    }
    const int ready = ::poll(fds, n, 200);
    if (ready < 0 && errno != EINTR) return unexpected(system_error_text(errno));
    for (nfds_t k = 0; ready > 0 && k < n; ++k) {
      if (fds[k].revents == 0) continue;
      char buf[4096];
      const ssize_t got = ::read(fds[k].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[which[k]]->append(buf, static_cast<std::size_t>(got));
      } else if (got == 0) {
        pipes[which[k]]->reset();
      } else if (errno != EINTR && errno != EAGAIN) {
        return unexpected(system_error_text(errno));
      }
    }
    if (abandon && abandon()) {
      give_up();
      return output;
    }
  }
  // Both streams ended; the child may still be on its way out.
  while (child.try_wait() == Process::State::Running) {
    if (abandon && abandon()) {
      give_up();
      return output;
    }
    std::this_thread::sleep_for(5ms);
  }
  if (!child.wait_status()) return unexpected(system_error_text(ECHILD));
  output.status = *child.wait_status();
  return output;
}

bool write_all(int fd, std::string_view data) {
  sigset_t pipe_only, old, pending;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;

  bool ok = true;
  bool broken = false;
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n >= 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
    } else if (errno != EINTR) {
      broken = errno == EPIPE;
      ok = false;
      break;
    }
  }
  if (broken && !was_pending) {
    const timespec zero{};
    sigtimedwait(&pipe_only, nullptr, &zero);  // drop the SIGPIPE this write raised
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return ok;
}

}  // namespace tavrin
