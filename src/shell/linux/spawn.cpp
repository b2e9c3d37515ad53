#include "shell/linux/spawn.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "shell/linux/child_exec.h"
#include "shell/linux/interrupted.h"
#include "shell/linux/orphans.h"
#include "shell/linux/warden.h"
#include "util/os.h"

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

// The errno a child (or a warden) told on `report`, or 0 once it has closed (the child's exec).
int read_start_error(int report) {
  int err = 0;
  const ssize_t got = retry_interrupted([&] { return ::read(report, &err, sizeof err); });
  return got == static_cast<ssize_t>(sizeof err) ? err : 0;
}

// The program's environment with this run's mark, which what the child starts inherits: should
// both its wardens go, the program knows it as a warded child's (shell/linux/orphans.h).
std::vector<char*> marked_environment() {
  const std::string& mark = warded_mark();
  const std::size_t name = mark.find('=') + 1;
  std::vector<char*> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e)
    if (std::strncmp(*e, mark.c_str(), name) != 0) env.push_back(*e);
  env.push_back(const_cast<char*>(mark.c_str()));
  env.push_back(nullptr);
  return env;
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
  std::vector<char*> env;
  if (plan.warded) {
    env = marked_environment();
    plan.envp = env.data();
  }

  if (plan.warded) {
    auto wardens = start_warded(&run_warded_child, &plan, plan.report, command.group_grace);
    report_write.reset();
    if (!wardens) return unexpected(wardens.error());
    const int err = read_start_error(report_read.get());
    wardens->read(false);
    // A failed start leaves nothing behind: the wardens end with the child.
    if (err != 0) return unexpected(system_error_text(err));
    if (wardens->child() <= 0) return unexpected(system_error_text(ECHILD));
    note_warded_child(wardens->child());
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

}  // namespace tavrin
