/*
 * Answers the platform spawner's calls on Linux: spawning and running go to the spawn helpers, and
 * questions about a pid go to its /proc stat entry or to kill. All pid calls but group_running
 * take a pid of zero or below as no process, and send it no signal.
 */
#include "shell/linux/linux_spawner.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "shell/keep_awake.h"
#include "shell/linux/orphans.h"
#include "shell/linux/proc_stat.h"
#include "shell/linux/spawn.h"
#include "util/os.h"

namespace tavrin {
namespace {

// Linux keeps the first 15 bytes of a process's name.
constexpr std::size_t kStoredNameLength = 15;

}  // namespace

Result<std::unique_ptr<platform::Child>> LinuxSpawner::spawn(Command& command) {
  auto spawned = tavrin::spawn(command);
  if (!spawned) return unexpected(std::move(spawned).error());
  return std::unique_ptr<platform::Child>(std::make_unique<Process>(std::move(*spawned)));
}

Result<Output> LinuxSpawner::run_to_end(Command command, Clock& clock,
                                        const std::function<bool()>& abandon,
                                        std::chrono::milliseconds grace) {
  return tavrin::run_to_end(std::move(command), clock, abandon, grace);
}

void LinuxSpawner::keep_orphans() { (void)tavrin::keep_orphans(); }

void LinuxSpawner::end_orphans() { tavrin::end_orphans(); }

bool LinuxSpawner::runs_program(pid_t pid, std::string_view program) {
  const auto stat = pid > 0 ? read_stat(pid) : std::nullopt;
  // Only the program's first 15 bytes are sought: "tavrin-hospital-x" matches a stored name
  // "tavrin-hospital".
  return stat && stat->name.find(program.substr(0, kStoredNameLength)) != std::string::npos;
}

bool LinuxSpawner::has_ended(pid_t pid) {
  if (pid <= 0) return true;
  // ESRCH means no such process; on any other result the stat entry decides, and an unreadable one
  // counts as not ended.
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  const auto stat = read_stat(pid);
  return stat && stat->ended();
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
    // readlink adds no NUL and cuts a long target to fit, so a result that fills the buffer is
    // read again into one twice as large, up to 64 KiB.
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
