#include "shell/linux/orphans.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

#include "shell/linux/interrupted.h"
#include "shell/linux/proc_stat.h"
#include "util/fs.h"

namespace tavrin {
namespace {

constexpr char kMarkName[] = "TAVRIN_WARDED=";
constexpr char kWardenName[] = "tavrin-warden";
// A tree is ended a level at a time: each round ends what the one before handed over.
constexpr int kMostRounds = 64;
constexpr std::size_t kLargestEnvironment = std::size_t(8) << 20;

std::atomic<bool> g_keeping{false};

// The warded children started, by pid with their start time: a pid can name another process
// once its own has been reaped, never with the same start.
struct Warded {
  std::mutex mutex;
  std::map<pid_t, unsigned long long> started;
};
Warded& warded() {
  static Warded w;
  return w;
}

// A warded child of this run, ended, and now this process's to reap.
bool ended_warded_child(pid_t pid, const ProcStat& stat) {
  Warded& w = warded();
  const std::lock_guard lock(w.mutex);
  const auto it = w.started.find(pid);
  if (it == w.started.end() || it->second != stat.start_time) return false;
  w.started.erase(it);
  return true;
}

// Forgets the children that are gone, reaped by their wardens.
void forget_reaped() {
  Warded& w = warded();
  const std::lock_guard lock(w.mutex);
  for (auto it = w.started.begin(); it != w.started.end();) {
    const auto stat = read_stat(it->first);
    it = stat && stat->start_time == it->second ? std::next(it) : w.started.erase(it);
  }
}

std::uint64_t run_token() {
  std::uint64_t token = 0;
  if (::getentropy(&token, sizeof token) != 0) token = 0;
  return token ^ static_cast<std::uint64_t>(::getpid());
}

// The process was started with this run's mark in its environment.
bool marked(pid_t pid) {
  // The whole environment, as large as the system lets one be.
  const auto environ =
      fs::read_file("/proc/" + std::to_string(pid) + "/environ", kLargestEnvironment);
  if (!environ) return false;
  const std::string& mark = warded_mark();
  for (std::size_t at = 0; at < environ->size();) {
    const std::size_t end = environ->find('\0', at);
    const std::size_t length = (end == std::string::npos ? environ->size() : end) - at;
    if (environ->compare(at, length, mark) == 0) return true;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return false;
}

}  // namespace

bool keep_orphans() {
  if (g_keeping) return true;
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return false;
  g_keeping = true;
  return true;
}

bool keeping_orphans() { return g_keeping; }

const std::string& warded_mark() {
  static const std::string mark = kMarkName + std::to_string(run_token());
  return mark;
}

void note_warded_child(pid_t pid) {
  if (!g_keeping || pid <= 0) return;
  const auto stat = read_stat(pid);
  if (!stat) return;
  Warded& w = warded();
  const std::lock_guard lock(w.mutex);
  w.started[pid] = stat->start_time;
}

void end_orphans() {
  if (!g_keeping) return;
  static std::mutex one_sweep;
  const std::lock_guard lock(one_sweep);
  forget_reaped();
  for (int round = 0; round < kMostRounds; ++round) {
    bool ended_some = false;
    for (const pid_t pid : children_of(::getpid())) {
      const auto stat = read_stat(pid);
      if (!stat) continue;
      if (stat->ended()) {
        // A warden, or a warded child its wardens held, left to this process: nobody else
        // waits for it.
        if (stat->name == kWardenName || ended_warded_child(pid, *stat))
          (void)::waitpid(pid, nullptr, WNOHANG);
        continue;
      }
      if (!marked(pid)) continue;
      ::kill(pid, SIGKILL);
      (void)retry_interrupted([&] { return ::waitpid(pid, nullptr, 0); });
      ended_some = true;
    }
    if (!ended_some) return;
  }
}

}  // namespace tavrin
