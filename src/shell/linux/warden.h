// The wardens of a child that runs in a process group of its own.
//
// The program forks, through a middle process that ends at once, a second warden; it forks the
// warden, which forks the child. Both wardens are child subreapers: whatever the child starts
// stays below them, also when it leaves the group (setsid, setpgid) or double-forks, because an
// orphan goes to the nearest living subreaper above it. The child gets SIGKILL when the warden
// dies. The warden ends the group and everything re-parented to it (SIGTERM, then SIGKILL once
// the grace is over) when the child has ended, when the program has ended (even by kill -9) or
// dropped the child, or when the second warden has died. The second warden does the same for
// whatever the warden leaves behind when it dies. Nothing of the child is left once both have
// ended, which the program sees as the end of their reports.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>

#include "shell/process.h"
#include "util/result.h"

namespace tavrin {

// The signals the wardens ignore; a child forked by the warden puts them back to their default
// before it runs its program.
inline constexpr int kWardenIgnoredSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE};

// Whom a signal that the program asks the warden for reaches.
enum class Whom : std::int32_t {
  child = 0,  // the child alone
  group = 1,  // the child's process group
  all = 2,    // the group and everything else below the warden
};

// The program's side of a warded child: orders to the warden, and what the wardens report.
class WardenLink {
 public:
  WardenLink() = default;
  // `reaps_second`: the second warden is the program's child (the program keeps orphans,
  // shell/linux/orphans.h), and this link reaps it once it has ended.
  WardenLink(Fd orders, Fd reports, bool reaps_second);
  WardenLink(WardenLink&& other) noexcept;
  WardenLink& operator=(WardenLink&& other) noexcept;
  ~WardenLink();

  // Takes in what the wardens have reported. With `block`, waits until the child's end is
  // known or both wardens have ended.
  void read(bool block);
  // Asks the warden for a signal; nothing happens once it is gone.
  void order(Whom whom, int sig);
  // Readable when there is news: something reported, or the end of the reports.
  int reports_fd() const { return reports_.get(); }

  pid_t child() const { return child_; }
  pid_t warden() const { return warden_; }
  pid_t second() const { return second_; }
  // The child's wait status, once the child has ended.
  const std::optional<int>& status() const { return status_; }
  // Both wardens have ended, and with them everything of the child.
  bool gone() const { return gone_; }

 private:
  Fd orders_, reports_;
  pid_t child_ = -1, warden_ = -1, second_ = -1;
  std::optional<int> status_;
  bool gone_ = false;
  bool reaps_second_ = false;
};

// What the child runs between the warden's fork and its exec: only async-signal-safe calls, and
// it never returns. `warden` is the pid of its parent.
using ChildMain = void (*)(void* arg, pid_t warden);

// Starts the wardens, the first of which forks the child running `child_main(arg, ...)`.
// `report` is the write end of the pipe on which the child, or a warden that cannot fork, tells
// the errno of a failed start; the caller reads it to its end (the child's exec) and then the
// link, which by then has the child's pid, unless the start failed. The error is the system's
// text.
Result<WardenLink> start_warded(ChildMain child_main, void* arg, int report,
                                std::chrono::milliseconds grace);

}  // namespace tavrin
