// Child processes as the program's logic sees them: a command to run, a running child, and the
// spawner that starts one (the Linux one is in shell/linux/linux_spawner.h). Every descriptor
// opened for a child is close-on-exec, and a child gets only its three standard streams.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/clock.h"
#include "util/result.h"
#include "util/unique_fd.h"

namespace tavrin {

class KeepAwake;

// An owned file descriptor.
using Fd = UniqueFd;

// Where one standard stream of a child goes.
struct Stdio {
  enum class Kind { Inherit, Null, Pipe, File };
  Kind kind = Kind::Inherit;
  Fd file;  // Kind::File: handed to the child, closed in the parent once spawned

  static Stdio inherit() { return {}; }
  static Stdio null() { return {Kind::Null, Fd()}; }
  static Stdio pipe() { return {Kind::Pipe, Fd()}; }
  static Stdio to(Fd fd) { return {Kind::File, std::move(fd)}; }
};

struct Command {
  std::string program;            // a path; no search in PATH
  std::vector<std::string> args;  // the arguments after the program's own name
  std::optional<std::string> cwd;
  Stdio in, out, err;
  bool own_process_group = false;  // the child leads a new process group
  // SIGKILL when the thread that spawned it ends (the program's end, even by kill -9). With a
  // process group of its own the group is ended too: whatever the child started gets SIGTERM,
  // then SIGKILL after `group_grace`, once the program ends or the child is dropped.
  bool end_with_parent = true;
  std::chrono::milliseconds group_grace{2000};
};

struct Output {
  int status = 0;  // wait status
  std::string out, err;
  bool abandoned = false;  // ended early because `abandon` said so
  // A normal exit with status 0.
  bool success() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

namespace platform {

// A spawned child, always reaped: one that was never reaped is killed and reaped when it goes.
class Child {
 public:
  enum class State { Running, Exited, Unknown };

  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  virtual ~Child() = default;

  virtual pid_t pid() const = 0;
  // Looks without waiting. Unknown when the question failed (the child is then given up).
  virtual State try_wait() = 0;
  // Waits for the end; false when the wait failed.
  virtual bool wait() = 0;
  // Sends a signal unless the child is known to be gone; errors are ignored.
  virtual void signal(int sig) = 0;
  // The same for the child's whole process group (a child started as its leader).
  virtual void signal_group(int sig) = 0;
  // The child's group when it leads one, else the child alone.
  virtual void signal_all(int sig) = 0;
  // As try_wait, for the child and everything left in its group: Exited once all have ended
  // (the child is then reaped).
  virtual State try_wait_all() = 0;
  // The wait status once reaped.
  virtual std::optional<int> wait_status() const = 0;

  // The parent's ends of piped standard streams.
  Fd stdin_pipe, stdout_pipe, stderr_pipe;
};

class Spawner {
 public:
  virtual ~Spawner() = default;
  // Starts the command. Its File handles are consumed. The error is the system's text.
  virtual Result<std::unique_ptr<Child>> spawn(Command& command) = 0;
  // Runs the command to its end with standard output and error collected. The child's exit
  // decides, not the end of its output: what it wrote until then is read, and a helper it left
  // holding the pipes keeps nobody waiting (one in its process group is ended with the group's
  // grace before this returns). `abandon` is asked about every 200 ms; when it says yes, the
  // child gets SIGTERM, then SIGKILL after `grace`, and the result is marked abandoned. The
  // error is the system's text.
  virtual Result<Output> run_to_end(Command command, Clock& clock,
                                    const std::function<bool()>& abandon,
                                    std::chrono::milliseconds grace) = 0;
  Result<Output> run_to_end(Command command, Clock& clock) {
    return run_to_end(std::move(command), clock, {}, std::chrono::seconds(2));
  }

  // Processes it did not start (one an earlier run left behind), as the system tells them.
  // The process's name, as the system keeps it, holds `program` (a file name) or as much of it
  // as the system keeps; false when it cannot be told.
  virtual bool runs_program(pid_t pid, std::string_view program) = 0;
  // Gone, or ended and only waiting for its parent to reap it.
  virtual bool has_ended(pid_t pid) = 0;
  // The process leads a process group of its own.
  virtual bool leads_group(pid_t pid) = 0;
  // Some process of the group has not ended.
  virtual bool group_running(pid_t pgid) = 0;
  // A signal to the process, or to the group; errors are ignored. Only ids above 0.
  virtual void signal_process(pid_t pid, int sig) = 0;
  virtual void signal_group(pid_t pgid, int sig) = 0;
  // The path of the running program; the error is the system's text.
  virtual Result<std::string> running_executable() = 0;

  // The keep-awake child of the hub for the process `app_pid` (shell/keep_awake.h); one that
  // holds nothing when it cannot be started.
  virtual KeepAwake keep_awake(pid_t app_pid) = 0;

  // From now on, what the children started in their own groups is handed to this process when
  // all that stood between (their wardens) is gone, never to init. Once is enough.
  virtual void keep_orphans() {}
  // Ends what the children started in their own groups left behind once the program was all
  // that stood above it (their wardens killed): handed to this process, never to outlive it or
  // run beside their program's next start. Nothing where no such thing can happen.
  virtual void end_orphans() {}
};

}  // namespace platform
}  // namespace tavrin
