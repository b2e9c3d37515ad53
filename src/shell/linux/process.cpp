#include "shell/linux/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "shell/keep_awake.h"
#include "util/fs.h"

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

Process::Process(pid_t pid, Fd in, Fd out, Fd err) : pid_(pid), done_(false) {
  stdin_pipe = std::move(in);
  stdout_pipe = std::move(out);
  stderr_pipe = std::move(err);
}

Process::Process(pid_t pid, Fd in, Fd out, Fd err, WardenLink wardens)
    : Process(pid, std::move(in), std::move(out), std::move(err)) {
  leads_group_ = true;
  wardens_ = std::move(wardens);
}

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
    signal_all(SIGKILL);
    wait();
  }
  // What is left below the wardens is theirs to end, with the group's grace.
  wardens_.reset();
}

void Process::hear_wardens(bool block) {
  wardens_->read(block);
  if (done_) return;
  if (wardens_->status()) {
    done_ = true;
    status_ = wardens_->status();
  } else if (wardens_->gone()) {
    done_ = true;  // ended with its wardens, and nobody could tell how
  }
}

Process::State Process::try_wait() {
  if (done_) return status_ ? State::Exited : State::Unknown;
  if (wardens_) {
    hear_wardens(false);
    if (!done_) return State::Running;
    return status_ ? State::Exited : State::Unknown;
  }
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
  if (wardens_) {
    hear_wardens(true);
    return status_.has_value();
  }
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

Process::State Process::try_wait_all() {
  if (!wardens_) return try_wait();
  hear_wardens(false);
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
    signal(sig);
  }
}

namespace {

struct StatLine {
  char state;
  pid_t pgrp;
};

// The state and process group from /proc/<pid>/stat.
std::optional<StatLine> read_stat(pid_t pid) {
  const auto text = fs::read_file("/proc/" + std::to_string(pid) + "/stat", 4096);
  if (!text) return std::nullopt;
  const auto close = text->rfind(')');  // the command name may hold anything
  if (close == std::string::npos || close + 2 >= text->size()) return std::nullopt;
  // ") S ppid pgrp ..."
  StatLine line{(*text)[close + 2], 0};
  std::size_t at = close + 3;
  for (int field = 0; field < 2; ++field) {
    while (at < text->size() && (*text)[at] == ' ') ++at;
    const char* begin = text->data() + at;
    const char* end = text->data() + text->size();
    long value = 0;
    const auto [next, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc()) return std::nullopt;
    if (field == 1) line.pgrp = static_cast<pid_t>(value);
    at = static_cast<std::size_t>(next - text->data());
  }
  return line;
}

bool stat_ended(char state) { return state == 'Z' || state == 'X' || state == 'x'; }

}  // namespace

namespace {

// Each process that /proc shows, with its stat line, until `stop` says so.
template <class F>
void each_process(F&& stop) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    pid_t pid = 0;
    const auto [next, err] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (err != std::errc() || next != name.data() + name.size()) continue;
    const auto stat = read_stat(pid);
    if (stat && stop(pid, *stat)) return;
  }
}

}  // namespace

bool group_has_live_process(pid_t pgid, pid_t except) {
  if (pgid <= 0) return false;
  // No member of the group at all (the quick common answer).
  if (::kill(-pgid, 0) != 0 && errno == ESRCH) return false;
  bool live = false;
  each_process([&](pid_t pid, const StatLine& stat) {
    live = pid != except && stat.pgrp == pgid && !stat_ended(stat.state);
    return live;
  });
  return live;
}

std::optional<pid_t> process_group_of(pid_t pid) {
  const auto stat = read_stat(pid);
  if (!stat) return std::nullopt;
  return stat->pgrp;
}

std::vector<pid_t> group_members(pid_t pgid) {
  std::vector<pid_t> members;
  if (pgid <= 0) return members;
  each_process([&](pid_t pid, const StatLine& stat) {
    if (stat.pgrp == pgid) members.push_back(pid);
    return false;
  });
  return members;
}

namespace {

// What the child does between fork and exec: only async-signal-safe calls. A failure is
// written to `report` as an errno value, and the child ends.
struct ChildPlan {
  int sources[3];   // descriptor for each standard stream, -1 to keep the program's own
  bool null_in[3];  // open the null device for this stream
  const char* cwd;
  bool own_process_group;
  bool end_with_parent;
  bool warded;  // forked by its warden, whose ignored signals it puts back
  pid_t parent;
  const char* program;
  char* const* argv;
  int report;
};

[[noreturn]] void fail_in_child(int report, int err) {
  (void)!::write(report, &err, sizeof err);
  ::_exit(127);
}

[[noreturn]] void run_child(const ChildPlan& plan) {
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
  ::execve(plan.program, plan.argv, environ);
  fail_in_child(plan.report, errno);
}

// The child of a warden: the plan as the program made it, with the warden as its parent.
[[noreturn]] void run_warded_child(void* arg, pid_t warden) {
  ChildPlan plan = *static_cast<const ChildPlan*>(arg);
  plan.parent = warden;
  run_child(plan);
}

// The errno a child (or a warden) told on `report`, or 0 once it has closed (the child's exec).
int read_start_error(int report) {
  int err = 0;
  ssize_t got;
  do {
    got = ::read(report, &err, sizeof err);
  } while (got < 0 && errno == EINTR);
  return got == static_cast<ssize_t>(sizeof err) ? err : 0;
}

}  // namespace

Result<Process> spawn(Command& command) {
  Fd parent_ends[3];
  Fd child_ends[3];
  ChildPlan plan{};
  Stdio* streams[3] = {&command.in, &command.out, &command.err};
  for (int i = 0; i < 3; ++i) {
    Stdio& s = *streams[i];
    plan.sources[i] = -1;
    switch (s.kind) {
      case Stdio::Kind::Inherit:
        break;
      case Stdio::Kind::Null:
        plan.null_in[i] = true;
        break;
      case Stdio::Kind::Pipe: {
        auto ends = make_pipe(i == 0);
        if (!ends) return unexpected(ends.error());
        parent_ends[i] = std::move(ends->parent);
        child_ends[i] = std::move(ends->child);
        plan.sources[i] = child_ends[i].get();
        break;
      }
      case Stdio::Kind::File:
        child_ends[i] = Fd(above_standard(s.file.release()));
        if (!child_ends[i]) return unexpected(system_error_text(EMFILE));
        plan.sources[i] = child_ends[i].get();
        break;
    }
  }

  std::vector<char*> argv;
  argv.push_back(command.program.data());
  for (auto& a : command.args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return unexpected(system_error_text(errno));
  Fd report_read(report[0]);
  Fd report_write(report[1]);
  plan.cwd = command.cwd ? command.cwd->c_str() : nullptr;
  plan.own_process_group = command.own_process_group;
  plan.end_with_parent = command.end_with_parent;
  plan.warded = command.own_process_group && command.end_with_parent;
  plan.parent = ::getpid();
  plan.program = command.program.c_str();
  plan.argv = argv.data();
  plan.report = report_write.get();

  if (plan.warded) {
    auto wardens = start_warded(&run_warded_child, &plan, plan.report, command.group_grace);
    report_write.reset();
    if (!wardens) return unexpected(wardens.error());
    const int err = read_start_error(report_read.get());
    wardens->read(false);
    // A failed start leaves nothing behind: the wardens end with the child.
    if (err != 0) return unexpected(system_error_text(err));
    if (wardens->child() <= 0) return unexpected(system_error_text(ECHILD));
    return Process(wardens->child(), std::move(parent_ends[0]), std::move(parent_ends[1]),
                   std::move(parent_ends[2]), std::move(*wardens));
  }

  const pid_t pid = ::fork();
  if (pid < 0) return unexpected(system_error_text(errno));
  if (pid == 0) run_child(plan);
  report_write.reset();
  if (const int err = read_start_error(report_read.get()); err != 0) {
    Process failed(pid, Fd(), Fd(), Fd());
    failed.wait();
    return unexpected(system_error_text(err));
  }
  return Process(pid, std::move(parent_ends[0]), std::move(parent_ends[1]),
                 std::move(parent_ends[2]));
}

namespace {

// Reads what the pipe holds right now, without waiting, and closes it: what a child wrote
// before its end is there, and a helper that keeps writing cannot keep the reader.
void drain(Fd& pipe, std::string& sink) {
  if (!pipe) return;
  int left = 0;
  if (::ioctl(pipe.get(), FIONREAD, &left) == 0 &&
      ::fcntl(pipe.get(), F_SETFL, ::fcntl(pipe.get(), F_GETFL) | O_NONBLOCK) == 0) {
    char buf[4096];
    while (left > 0) {
      const ssize_t got =
          ::read(pipe.get(), buf, std::min(sizeof buf, static_cast<std::size_t>(left)));
      if (got < 0 && errno == EINTR) continue;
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
    const int ready = ::poll(fds, n, 200);
    if (ready < 0 && errno != EINTR) return unexpected(system_error_text(errno));
    for (nfds_t k = 0; ready > 0 && k < n; ++k) {
      if (fds[k].revents == 0 || which[k] < 0) continue;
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
  drain(child.stdout_pipe, output.out);
  drain(child.stderr_pipe, output.err);
  if (!child.wait_status()) return unexpected(system_error_text(ECHILD));
  output.status = *child.wait_status();
  // What the child left in its group, or anywhere below its wardens, is ended by them with the
  // group's grace; the run is over when nothing of it is left.
  while (child.try_wait_all() == Process::State::Running) {
    pollfd p{child.wardens_fd(), POLLIN, 0};
    (void)::poll(&p, 1, 200);
  }
  return output;
}

Result<std::unique_ptr<shell::Child>> LinuxSpawner::spawn(Command& command) {
  auto spawned = tavrin::spawn(command);
  if (!spawned) return unexpected(std::move(spawned).error());
  return std::unique_ptr<shell::Child>(std::make_unique<Process>(std::move(*spawned)));
}

Result<Output> LinuxSpawner::run_to_end(Command command, Clock& clock,
                                        const std::function<bool()>& abandon,
                                        std::chrono::milliseconds grace) {
  return tavrin::run_to_end(std::move(command), clock, abandon, grace);
}

std::optional<std::string> LinuxSpawner::command_name(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  Command ps;
  ps.program = "/bin/ps";
  ps.args = {"-o", "comm=", "-p", std::to_string(pid)};
  ps.in = Stdio::null();
  const auto ran = tavrin::run_to_end(std::move(ps), steady_clock());
  if (!ran) return std::nullopt;
  return ran->out;
}

bool LinuxSpawner::has_ended(pid_t pid) {
  if (pid <= 0) return true;
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  const auto stat = read_stat(pid);
  return stat && stat_ended(stat->state);
}

bool LinuxSpawner::leads_group(pid_t pid) {
  const auto stat = pid > 0 ? read_stat(pid) : std::nullopt;
  return stat && stat->pgrp == pid;
}

bool LinuxSpawner::group_running(pid_t pgid) { return group_has_live_process(pgid); }

void LinuxSpawner::signal_process(pid_t pid, int sig) {
  if (pid > 0) ::kill(pid, sig);
}

void LinuxSpawner::signal_group(pid_t pgid, int sig) {
  if (pgid > 0) ::kill(-pgid, sig);
}

Result<std::string> LinuxSpawner::running_executable() {
  std::vector<char> buf(4096);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return unexpected(system_error_text(errno));
    if (static_cast<std::size_t>(n) < buf.size()) return std::string(buf.data(), n);
    if (buf.size() >= 65536) return unexpected(system_error_text(ENAMETOOLONG));
    buf.resize(buf.size() * 2);
  }
}

KeepAwake LinuxSpawner::keep_awake(pid_t app_pid) {
  return start_keep_awake(*this, keep_awake_command(app_pid));
}

}  // namespace tavrin
