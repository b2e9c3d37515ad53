// Child processes: owned descriptors, a command to spawn, and a spawned child that is always
// reaped (implemented in shell/linux/process.cpp). Every descriptor opened here is
// close-on-exec, and a child gets only its three standard streams, whatever else is open.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/clock.h"
#include "util/result.h"
#include "util/unique_fd.h"

namespace tavrin {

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
};

// The text of an errno value as the system words it, with its number: "... (os error 2)".
std::string system_error_text(int err);

class Process {
 public:
  enum class State { Running, Exited, Unknown };

  Process(pid_t pid, Fd in, Fd out, Fd err);
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  // A child that was never reaped is killed and reaped here, so none is left behind.
  ~Process();

  pid_t pid() const { return pid_; }
  // Looks without waiting. Unknown when the question failed (the child is then given up).
  State try_wait();
  // Waits for the end; false when the wait failed.
  bool wait();
  // Sends a signal unless the child is known to be gone; errors are ignored.
  void signal(int sig);
  // The same for the child's whole process group (a child started as its leader).
  void signal_group(int sig);
  // The wait status once reaped.
  std::optional<int> wait_status() const { return status_; }
  bool reaped() const { return done_; }

  // The parent's ends of piped standard streams.
  Fd stdin_pipe, stdout_pipe, stderr_pipe;

 private:
  void finish();
  pid_t pid_ = -1;
  bool done_ = true;
  std::optional<int> status_;
};

// Spawns the command. Its File handles are consumed. The error is the system's text.
Result<Process> spawn(Command& command);

struct Output {
  int status = 0;  // wait status
  std::string out, err;
  bool abandoned = false;  // ended early because `abandon` said so
  bool success() const;    // a normal exit with status 0
};

// Runs the command to its end with standard output and error collected. `abandon` is asked
// about every 200 ms; when it says yes, the child gets SIGTERM, then SIGKILL after `grace`,
// and the result is marked abandoned. The error is the system's text.
Result<Output> run_to_end(Command command, Clock& clock, const std::function<bool()>& abandon = {},
                          std::chrono::milliseconds grace = std::chrono::seconds(2));

// Writes all of `data`, retrying interrupted and partial writes, without raising SIGPIPE when
// the reader is gone. False on any other error.
bool write_all(int fd, std::string_view data);

}  // namespace tavrin
