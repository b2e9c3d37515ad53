#include "shell/linux/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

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

Process::Process(pid_t pid, Fd in, Fd out, Fd err, pid_t warden, Fd lifeline)
    : Process(pid, std::move(in), std::move(out), std::move(err)) {
  leads_group_ = true;
  warden_ = warden;
  lifeline_ = std::move(lifeline);
}

Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      done_(std::exchange(other.done_, true)),
      status_(other.status_),
      leads_group_(std::exchange(other.leads_group_, false)),
      warden_(std::exchange(other.warden_, -1)),
      lifeline_(std::move(other.lifeline_)) {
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
    warden_ = std::exchange(other.warden_, -1);
    lifeline_ = std::move(other.lifeline_);
  }
  return *this;
}

Process::~Process() { finish(); }

void Process::finish() {
  if (!done_) {
    signal_all(SIGKILL);
    release_warden(true);
    wait();
  }
  release_warden(false);
}

void Process::release_warden(bool group_ended) {
  if (!lifeline_) return;
  if (group_ended) (void)write_all(lifeline_.get(), "e");
  lifeline_.reset();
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
  // What the child left in its group is the warden's to end from here.
  release_warden(false);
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
  release_warden(false);
  if (r < 0) return false;
  status_ = status;
  return true;
}

Process::State Process::try_wait_all() {
  if (done_ || !leads_group_) return try_wait();
  // The leader is looked at without reaping it: while it is unreaped its pid names no other
  // group.
  siginfo_t info{};
  int rc;
  do {
    rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return try_wait();
  if (info.si_pid == 0) return State::Running;
  if (group_has_live_process(pid_, warden_)) return State::Running;
  release_warden(true);
  return try_wait();
}

void Process::signal(int sig) {
  if (!done_ && pid_ > 0) ::kill(pid_, sig);
}

void Process::signal_group(int sig) {
  // While the leader is unreaped its pid cannot name another group.
  if (!done_ && pid_ > 0) ::kill(-pid_, sig);
}

void Process::signal_all(int sig) {
  if (leads_group_) {
    signal_group(sig);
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
  pid_t parent;
  const char* program;
  char* const* argv;
  int report;
  // For a child whose group has a warden: the child waits on `go_read` until the warden is in
  // place (`go_write` is the program's end), so that nothing of the group runs without one.
  int go_read;
  int go_write;
};

[[noreturn]] void fail_in_child(int report, int err) {
  (void)!::write(report, &err, sizeof err);
  ::_exit(127);
}

[[noreturn]] void run_child(const ChildPlan& plan) {
  if (plan.end_with_parent) {
    // Even a kill -9 of the program must not leave the child running.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail_in_child(plan.report, errno);
    if (::getppid() != plan.parent) ::_exit(127);  // the parent died before the line above
  }
  if (plan.own_process_group && ::setpgid(0, 0) != 0) fail_in_child(plan.report, errno);
  if (plan.go_read >= 0) {
    ::close(plan.go_write);
    char word = 0;
    ssize_t got;
    do {
      got = ::read(plan.go_read, &word, 1);
    } while (got < 0 && errno == EINTR);
    // The program ended, or gave up on the group, before its warden was there.
    if (got != 1) ::_exit(127);
  }
  // A clean signal state: nothing blocked, and SIGPIPE back to its default even when the
  // program ignores it.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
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
  // Whatever else is open in the program (other threads, other libraries) stays out; the
  // report pipe closes itself at exec.
  if (plan.report > 3) ::close_range(3, static_cast<unsigned>(plan.report) - 1, 0);
  ::close_range(static_cast<unsigned>(plan.report) + 1, ~0U, 0);
  if (plan.cwd && ::chdir(plan.cwd) != 0) fail_in_child(plan.report, errno);
  ::execve(plan.program, plan.argv, environ);
  fail_in_child(plan.report, errno);
}

// The warden of a child's group: a process of the group (so that the group's id stays its own)
// that waits for the program's end of `lifeline`. A word on it means the group has ended; the
// end of it alone (the program ended, even by kill -9, or dropped the child) means the group
// gets SIGTERM and, after the grace, SIGKILL, the warden with it. Forked from a program with
// threads: only async-signal-safe calls.
[[noreturn]] void run_warden(int lifeline, pid_t pgid, std::chrono::milliseconds grace) {
  for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE}) ::signal(sig, SIG_IGN);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (::setpgid(0, pgid) != 0) ::_exit(0);
  (void)!::chdir("/");
  if (lifeline > 0) ::close_range(0, static_cast<unsigned>(lifeline) - 1, 0);
  ::close_range(static_cast<unsigned>(lifeline) + 1, ~0U, 0);
  char word;
  ssize_t got;
  do {
    got = ::read(lifeline, &word, 1);
  } while (got < 0 && errno == EINTR);
  if (got == 1) ::_exit(0);
  ::kill(-pgid, SIGTERM);
  const auto ms = grace.count();
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
  ::kill(-pgid, SIGKILL);
  ::_exit(0);
}

// Starts the warden of `pgid`, no child of this program's (it may outlive the Process), and
// gives its pid and the program's end of its lifeline.
Result<std::pair<pid_t, Fd>> start_warden(pid_t pgid, std::chrono::milliseconds grace) {
  int life[2];
  if (::pipe2(life, O_CLOEXEC) != 0) return unexpected(system_error_text(errno));
  Fd life_read(above_standard(life[0]));
  Fd life_write(above_standard(life[1]));
  int told[2];
  if (::pipe2(told, O_CLOEXEC) != 0) return unexpected(system_error_text(errno));
  Fd told_read(told[0]);
  Fd told_write(told[1]);
  if (!life_read || !life_write) return unexpected(system_error_text(EMFILE));
  const pid_t middle = ::fork();
  if (middle < 0) return unexpected(system_error_text(errno));
  if (middle == 0) {
    const pid_t warden = ::fork();
    if (warden == 0) run_warden(life_read.get(), pgid, grace);
    (void)!::write(told_write.get(), &warden, sizeof warden);
    ::_exit(0);
  }
  told_write.reset();
  life_read.reset();
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  pid_t warden = -1;
  ssize_t got;
  do {
    got = ::read(told_read.get(), &warden, sizeof warden);
  } while (got < 0 && errno == EINTR);
  if (got != static_cast<ssize_t>(sizeof warden) || warden <= 0)
    return unexpected(system_error_text(EAGAIN));
  return std::pair<pid_t, Fd>(warden, std::move(life_write));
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
  const bool warded = command.own_process_group && command.end_with_parent;
  Fd go_read;
  Fd go_write;
  if (warded) {
    int go[2];
    if (::pipe2(go, O_CLOEXEC) != 0) return unexpected(system_error_text(errno));
    go_read = Fd(above_standard(go[0]));
    go_write = Fd(above_standard(go[1]));
    if (!go_read || !go_write) return unexpected(system_error_text(EMFILE));
  }
  plan.go_read = warded ? go_read.get() : -1;
  plan.go_write = warded ? go_write.get() : -1;
  plan.cwd = command.cwd ? command.cwd->c_str() : nullptr;
  plan.own_process_group = command.own_process_group;
  plan.end_with_parent = command.end_with_parent;
  plan.parent = ::getpid();
  plan.program = command.program.c_str();
  plan.argv = argv.data();
  plan.report = report_write.get();

  const pid_t pid = ::fork();
  if (pid < 0) return unexpected(system_error_text(errno));
  if (pid == 0) run_child(plan);
  report_write.reset();
  go_read.reset();
  std::optional<std::pair<pid_t, Fd>> warden;
  if (warded) {
    // Set here as well as in the child, so that the group is there for the warden to join
    // whichever of the two runs first.
    (void)::setpgid(pid, pid);
    auto started = start_warden(pid, command.group_grace);
    if (!started) {
      // A group nobody would end after a kill -9 of the program is not started.
      go_write.reset();
      Process failed(pid, Fd(), Fd(), Fd());
      failed.signal_group(SIGKILL);
      failed.wait();
      return unexpected(started.error());
    }
    warden = std::move(*started);
    (void)write_all(go_write.get(), "g");
    go_write.reset();
  }

  int err = 0;
  ssize_t got;
  do {
    got = ::read(report_read.get(), &err, sizeof err);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof err)) {
    // Nothing of the group ran: a warden is told so and goes.
    if (warden) (void)write_all(warden->second.get(), "e");
    Process failed(pid, Fd(), Fd(), Fd());
    failed.wait();
    return unexpected(system_error_text(err));
  }
  if (warden) {
    return Process(pid, std::move(parent_ends[0]), std::move(parent_ends[1]),
                   std::move(parent_ends[2]), warden->first, std::move(warden->second));
  }
  return Process(pid, std::move(parent_ends[0]), std::move(parent_ends[1]),
                 std::move(parent_ends[2]));
}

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
