#include "shell/linux/warden.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

#include "shell/linux/interrupted.h"
#include "shell/linux/orphans.h"
#include "util/os.h"

namespace tavrin {
namespace {

// What the wardens tell the program: records of a fixed size, each written whole (a pipe keeps
// a write this small in one piece, whichever warden makes it).
struct Report {
  std::int32_t kind;
  std::int32_t value;
};
enum : std::int32_t { kChildPid = 1, kChildStatus = 2, kWardenPid = 3, kSecondPid = 4 };

struct Order {
  std::int32_t whom;
  std::int32_t sig;
};

// How often a warden that is ending what is below it looks again: a process re-parented to it
// sends no word.
constexpr long kRoundMs = 50;

// From here to start_warded: code of the wardens, forked from a program with threads. Only
// async-signal-safe calls, and nothing allocated.

long long now_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void pause_ms(long ms) {
  timespec left{ms / 1000, (ms % 1000) * 1000000L};
  (void)retry_interrupted([&] { return ::nanosleep(&left, &left); });
}

void say(int fd, std::int32_t kind, std::int32_t value) {
  const Report r{kind, value};
  (void)retry_interrupted([&] { return ::write(fd, &r, sizeof r); });
}

[[noreturn]] void fail_start(int report, int err) {
  (void)!::write(report, &err, sizeof err);
  ::_exit(0);
}

// Closes every descriptor but the `n` in `keep`.
void close_all_but(int* keep, int n) {
  for (int i = 1; i < n; ++i)
    for (int j = i; j > 0 && keep[j - 1] > keep[j]; --j) std::swap(keep[j - 1], keep[j]);
  unsigned from = 0;
  for (int i = 0; i < n; ++i) {
    if (keep[i] < 0) continue;
    const auto fd = static_cast<unsigned>(keep[i]);
    if (fd > from) ::close_range(from, fd - 1, 0);
    from = fd + 1;
  }
  ::close_range(from, ~0U, 0);
}

void ignore_signals() {
  for (const int sig : kWardenIgnoredSignals) ::signal(sig, SIG_IGN);
  ::signal(SIGCHLD, SIG_DFL);  // SIG_IGN would reap its children for it
}

// A wait status from what waitid tells.
int wait_status_of(const siginfo_t& info) {
  switch (info.si_code) {
    case CLD_EXITED:
      return (info.si_status & 0xff) << 8;
    case CLD_KILLED:
      return info.si_status & 0x7f;
    case CLD_DUMPED:
      return (info.si_status & 0x7f) | 0x80;
    default:
      return 0;
  }
}

// `pid` is a child of this process that has ended and is not reaped yet.
bool ended_unreaped(pid_t pid, siginfo_t& info) {
  info = siginfo_t{};
  return pid > 0 &&
         ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

// `pid` is a child of this process, running or not yet reaped: its id, as a process and as a
// process group, can name no other.
bool held(pid_t pid) {
  siginfo_t info{};
  return pid > 0 &&
         ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

struct Entry {
  pid_t pid;
  char state;
  pid_t ppid;
  pid_t pgrp;
};

bool ended_state(char state) { return state == 'Z' || state == 'X' || state == 'x'; }

// The number at `p`, after spaces; false when there is none.
bool read_number(const char*& p, const char* end, long& value) {
  while (p < end && *p == ' ') ++p;
  bool negative = false;
  if (p < end && *p == '-') {
    negative = true;
    ++p;
  }
  if (p >= end || *p < '0' || *p > '9') return false;
  value = 0;
  while (p < end && *p >= '0' && *p <= '9') value = value * 10 + (*p++ - '0');
  if (negative) value = -value;
  return true;
}

// "/proc/<pid>/stat": the state, the parent and the process group, read into the stack (read_stat
// allocates, which a warden may not).
bool read_entry(pid_t pid, Entry& e) {
  char path[40] = "/proc/";
  char digits[16];
  int n = 0;
  for (unsigned v = static_cast<unsigned>(pid); n == 0 || v > 0; v /= 10)
    digits[n++] = static_cast<char>('0' + v % 10);
  int at = 6;
  while (n > 0) path[at++] = digits[--n];
  for (const char* s = "/stat"; *s;) path[at++] = *s++;
  path[at] = 0;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // The command name holds at most 15 bytes; what comes after it is numbers only.
  char buf[256];
  const ssize_t got = retry_interrupted([&] { return ::read(fd, buf, sizeof buf); });
  ::close(fd);
  if (got <= 0) return false;
  const char* end = buf + got;
  const char* close = nullptr;
  for (const char* p = buf; p < end; ++p)
    if (*p == ')') close = p;
  if (close == nullptr || close + 2 >= end) return false;
  e.pid = pid;
  e.state = close[2];
  const char* p = close + 3;
  long ppid = 0, pgrp = 0;
  if (!read_number(p, end, ppid) || !read_number(p, end, pgrp)) return false;
  e.ppid = static_cast<pid_t>(ppid);
  e.pgrp = static_cast<pid_t>(pgrp);
  return true;
}

// Calls `f` with each process that /proc lists.
template <typename F>
void each_process(F&& f) {
  const int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  alignas(dirent64) char buf[8192];
  for (;;) {
    const ssize_t n = ::getdents64(dir, buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* d = reinterpret_cast<const dirent64*>(buf + at);
      at += d->d_reclen;
      long pid = 0;
      const char* name = d->d_name;
      if (*name < '1' || *name > '9') continue;
      for (; *name >= '0' && *name <= '9'; ++name) pid = pid * 10 + (*name - '0');
      Entry e{};
      if (*name == 0 && read_entry(static_cast<pid_t>(pid), e)) f(e);
    }
  }
  ::close(dir);
}

// Everything below one warden: its children (what the child started comes to it as the ones
// between die) and the child's process group, while the warden holds the group's leader
// unreaped.
class Below {
 public:
  Below(pid_t self, pid_t leader) : self_(self), leader_(leader) {}

  // A signal to the group and to every child outside it. SIGTERM goes to each at most once,
  // so that a program that takes a second one as "hurry" is not hurried.
  void signal_all(int sig) {
    const bool group = held(leader_);
    if (group && (sig != SIGTERM || !group_termed_)) ::kill(-leader_, sig);
    if (group && sig == SIGTERM) group_termed_ = true;
    each_process([&](const Entry& e) {
      if (e.ppid == self_ && !ended_state(e.state) && !(group && e.pgrp == leader_))
        signal_child(e.pid, sig);
    });
  }

  // Starts ending everything, with `grace_ms` before SIGKILL; a second call changes nothing.
  void begin_end(long long grace_ms) {
    if (ending_) return;
    ending_ = true;
    deadline_ = now_ms() + grace_ms;
  }
  void hurry() { hurried_ = true; }
  bool ending() const { return ending_; }

  // One round of the end: reaps what has ended, signals what has not. True once nothing is
  // left but the group's leader, unreaped.
  bool end_round() {
    const bool hard = hurried_ || now_ms() >= deadline_;
    const int sig = hard ? SIGKILL : SIGTERM;
    const bool group = held(leader_);
    int live = 0;
    int in_group = 0;
    each_process([&](const Entry& e) {
      const bool ended = ended_state(e.state);
      if (e.ppid == self_) {
        if (!ended) {
          ++live;
          if (!(group && e.pgrp == leader_)) signal_child(e.pid, sig);
        } else if (e.pid != leader_) {
          (void)::waitpid(e.pid, nullptr, WNOHANG);
        }
      }
      if (group && !ended && e.pgrp == leader_) ++in_group;
    });
    if (in_group > 0 && (hard || !group_termed_)) {
      ::kill(-leader_, sig);
      group_termed_ = true;
    }
    return live == 0 && in_group == 0;
  }

  // Reaps the children that are left (all of them have ended).
  void reap_all() {
    if (held(leader_)) (void)::waitpid(leader_, nullptr, 0);
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  }

 private:
  void signal_child(pid_t pid, int sig) {
    if (sig == SIGTERM) {
      for (int i = 0; i < termed_count_; ++i)
        if (termed_[i] == pid) return;
      if (termed_count_ == kTermed) return;  // SIGKILL reaches it at the deadline
      termed_[termed_count_++] = pid;
    }
    ::kill(pid, sig);
  }

  static constexpr int kTermed = 256;
  const pid_t self_;
  const pid_t leader_;
  bool ending_ = false;
  bool hurried_ = false;
  bool group_termed_ = false;
  long long deadline_ = 0;
  pid_t termed_[kTermed] = {};
  int termed_count_ = 0;
};

struct Plan {
  ChildMain child_main;
  void* arg;
  int report;   // a failed start's errno
  int reports;  // to the program
  int orders;   // from the program
  int second;   // the socket between the two wardens
  long long grace_ms;
};

void obey(const Order& o, pid_t child, Below& below) {
  if (o.sig <= 0 || o.sig >= NSIG) return;
  switch (static_cast<Whom>(o.whom)) {
    case Whom::child:
      ::kill(child, o.sig);  // held unreaped until the warden ends: always the child
      break;
    case Whom::group:
      ::kill(-child, o.sig);
      break;
    case Whom::all:
      below.signal_all(o.sig);
      if (o.sig == SIGKILL) below.hurry();
      break;
  }
}

// True when the socket has reached its end (the other side closed it, or died).
bool at_end(int fd, void* buf, std::size_t size, ssize_t& got) {
  got = retry_interrupted([&] { return ::recv(fd, buf, size, MSG_DONTWAIT); });
  return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

[[noreturn]] void run_warden(const Plan& plan) {
  const pid_t self = ::getpid();
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) fail_start(plan.report, errno);
  (void)::prctl(PR_SET_NAME, "tavrin-warden");
  (void)::setpgid(0, 0);
  say(plan.reports, kWardenPid, self);
  // SIGCHLD waits, blocked, for the signalfd; the child unblocks everything before it runs.
  sigset_t chld;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  ::sigprocmask(SIG_SETMASK, &chld, nullptr);
  const pid_t child = ::fork();
  if (child < 0) fail_start(plan.report, errno);
  if (child == 0) {
    plan.child_main(plan.arg, self);
    ::_exit(127);
  }
  (void)::setpgid(child, child);  // the group is there whichever of the two runs first
  say(plan.reports, kChildPid, child);
  (void)::send(plan.second, &child, sizeof child, MSG_NOSIGNAL | MSG_DONTWAIT);
  int keep[] = {plan.reports, plan.orders, plan.second};
  close_all_but(keep, 3);
  (void)!::chdir("/");
  const int sigfd = ::signalfd(-1, &chld, SFD_CLOEXEC | SFD_NONBLOCK);

  Below below(self, child);
  int orders = plan.orders;
  int second = plan.second;
  bool child_ended = false;
  for (;;) {
    pollfd fds[3];
    nfds_t n = 0;
    if (orders >= 0) fds[n++] = {orders, POLLIN, 0};
    if (second >= 0) fds[n++] = {second, POLLIN, 0};
    if (sigfd >= 0) fds[n++] = {sigfd, POLLIN, 0};
    const bool ticking = below.ending() || sigfd < 0;
    (void)::poll(fds, n, ticking ? static_cast<int>(kRoundMs) : -1);
    if (sigfd >= 0) {
      signalfd_siginfo si;
      while (::read(sigfd, &si, sizeof si) == static_cast<ssize_t>(sizeof si)) {
      }
    }
    siginfo_t info;
    if (!child_ended && ended_unreaped(child, info)) {
      // Kept unreaped, so that its id names this group until the warden ends.
      child_ended = true;
      say(plan.reports, kChildStatus, wait_status_of(info));
      below.begin_end(plan.grace_ms);
    }
    if (!child_ended) {
      // Orphans re-parented here that have ended.
      for (;;) {
        info = siginfo_t{};
        if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0 ||
            info.si_pid == child)
          break;
        (void)::waitpid(info.si_pid, nullptr, WNOHANG);
      }
    }
    for (Order o{}; orders >= 0;) {
      ssize_t got = 0;
      if (at_end(orders, &o, sizeof o, got)) {
        // The program ended, or let the child go.
        ::close(orders);
        orders = -1;
        below.begin_end(plan.grace_ms);
      } else if (got == static_cast<ssize_t>(sizeof o)) {
        obey(o, child, below);
        continue;
      }
      break;
    }
    if (second >= 0) {
      char c;
      ssize_t got = 0;
      if (at_end(second, &c, 1, got)) {
        // The second warden died: nothing would end what this one leaves if it died too.
        ::close(second);
        second = -1;
        below.begin_end(plan.grace_ms);
      }
    }
    if (below.ending() && below.end_round()) {
      below.reap_all();
      ::_exit(0);
    }
  }
}

[[noreturn]] void run_second(Plan plan) {
  const pid_t self = ::getpid();
  (void)::setpgid(0, 0);
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) fail_start(plan.report, errno);
  (void)::prctl(PR_SET_NAME, "tavrin-warden2");
  ignore_signals();
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  say(plan.reports, kSecondPid, self);
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
    fail_start(plan.report, errno);
  const pid_t warden = ::fork();
  if (warden < 0) fail_start(plan.report, errno);
  if (warden == 0) {
    ::close(pair[0]);
    plan.second = pair[1];
    run_warden(plan);
  }
  int keep[] = {plan.reports, pair[0]};
  close_all_but(keep, 2);
  (void)!::chdir("/");
  int status = 0;
  (void)retry_interrupted([&] { return ::waitpid(warden, &status, 0); });
  // The warden ended: by itself once nothing was left, or killed, leaving here what was below
  // it, the child among them (which died with it).
  pid_t child = -1;
  ssize_t got = 0;
  (void)at_end(pair[0], &child, sizeof child, got);
  if (got != static_cast<ssize_t>(sizeof child)) child = -1;
  Below below(self, child);
  below.begin_end(plan.grace_ms);
  bool told = false;
  for (;;) {
    const bool done = below.end_round();
    siginfo_t info;
    if (!told && ended_unreaped(child, info)) {
      // The warden may have died before it could tell; a second word on it is the same.
      told = true;
      say(plan.reports, kChildStatus, wait_status_of(info));
    }
    if (done) break;
    pause_ms(kRoundMs);
  }
  below.reap_all();
  ::_exit(0);
}

}  // namespace

WardenLink::WardenLink(Fd orders, Fd reports, bool reaps_second)
    : orders_(std::move(orders)), reports_(std::move(reports)), reaps_second_(reaps_second) {}

WardenLink::WardenLink(WardenLink&& other) noexcept
    : orders_(std::move(other.orders_)),
      reports_(std::move(other.reports_)),
      child_(other.child_),
      warden_(other.warden_),
      second_(other.second_),
      status_(other.status_),
      gone_(other.gone_),
      reaps_second_(std::exchange(other.reaps_second_, false)) {}

WardenLink& WardenLink::operator=(WardenLink&& other) noexcept {
  if (this == &other) return *this;
  WardenLink taken(std::move(other));
  // What this link held goes with `taken`, which ends it as any dropped link.
  std::swap(orders_, taken.orders_);
  std::swap(reports_, taken.reports_);
  std::swap(child_, taken.child_);
  std::swap(warden_, taken.warden_);
  std::swap(second_, taken.second_);
  std::swap(status_, taken.status_);
  std::swap(gone_, taken.gone_);
  std::swap(reaps_second_, taken.reaps_second_);
  return *this;
}

WardenLink::~WardenLink() {
  orders_.reset();  // the wardens end what is left, with the group's grace
  if (!reaps_second_ || second_ <= 0) return;
  // It ends once all below it has: waited for off this thread.
  try {
    std::thread([second = second_] {
      (void)retry_interrupted([&] { return ::waitpid(second, nullptr, 0); });
    }).detach();
  } catch (const std::system_error&) {
    // No thread: it stays unreaped until the program ends.
  }
}

void WardenLink::read(bool block) {
  while (reports_) {
    Report r{};
    const ssize_t n = retry_interrupted([&] { return ::read(reports_.get(), &r, sizeof r); });
    if (n == static_cast<ssize_t>(sizeof r)) {
      switch (r.kind) {
        case kChildPid:
          child_ = r.value;
          break;
        case kChildStatus:
          if (!status_) status_ = r.value;  // the first word on it holds
          break;
        case kWardenPid:
          warden_ = r.value;
          break;
        case kSecondPid:
          second_ = r.value;
          break;
        default:
          break;
      }
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!block || status_) return;
      pollfd p{reports_.get(), POLLIN, 0};
      (void)::poll(&p, 1, -1);
      continue;
    }
    // The end of the reports (or a broken record): both wardens have gone.
    gone_ = true;
    reports_.reset();
    orders_.reset();
    if (reaps_second_ && second_ > 0)
      (void)retry_interrupted([&] { return ::waitpid(second_, nullptr, 0); });
    reaps_second_ = false;
  }
}

void WardenLink::order(Whom whom, int sig) {
  if (!orders_) return;
  const Order o{static_cast<std::int32_t>(whom), sig};
  (void)::send(orders_.get(), &o, sizeof o, MSG_NOSIGNAL | MSG_DONTWAIT);
}

Result<WardenLink> start_warded(ChildMain child_main, void* arg, int report,
                                std::chrono::milliseconds grace) {
  int reports[2];
  if (::pipe2(reports, O_CLOEXEC) != 0) return unexpected(system_error_text(errno));
  Fd reports_read(reports[0]);
  Fd reports_write(reports[1]);
  int orders[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, orders) != 0)
    return unexpected(system_error_text(errno));
  Fd orders_ours(orders[0]);
  Fd orders_theirs(orders[1]);
  if (::fcntl(reports_read.get(), F_SETFL, O_NONBLOCK) != 0)
    return unexpected(system_error_text(errno));
  const Plan plan{child_main,          arg, report,       reports_write.get(),
                  orders_theirs.get(), -1,  grace.count()};
  // The second warden is no child of the program's: the middle process ends at once.
  const pid_t middle = ::fork();
  if (middle < 0) return unexpected(system_error_text(errno));
  if (middle == 0) {
    const pid_t second = ::fork();
    if (second == 0) run_second(plan);
    if (second < 0) fail_start(report, errno);
    ::_exit(0);
  }
  reports_write.reset();
  orders_theirs.reset();
  int status = 0;
  (void)retry_interrupted([&] { return ::waitpid(middle, &status, 0); });
  return WardenLink(std::move(orders_ours), std::move(reports_read), keeping_orphans());
}

}  // namespace tavrin
