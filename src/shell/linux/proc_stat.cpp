/*
 * Reads /proc/<pid>/stat lines into ProcStat records and answers questions about process groups
 * and parents by walking every numeric entry of /proc. read_stat parses one line. each_process
 * parses each listed pid's line and hands it to a callback that can end the walk early.
 * group_has_live_process, group_members and children_of are built on that walk, so each costs one
 * file read per process; process_group_of reads a single line. A process that vanishes mid-walk
 * just fails to read and is skipped.
 */
#include "shell/linux/proc_stat.h"

#include <signal.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <system_error>

#include "util/fs.h"

namespace tavrin {

std::optional<ProcStat> read_stat(pid_t pid) {
  const auto text = fs::read_file("/proc/" + std::to_string(pid) + "/stat", 4096);
  if (!text) return std::nullopt;
  // "pid (name) S ppid pgrp ...": the name may hold anything, ')' and spaces too.
  const auto open = text->find('(');
  // The last ')' closes the name, since the name may hold ')' itself: for "12 (a) b) S 1 ..." the
  // name is "a) b".
  const auto close = text->rfind(')');
  // The state character sits two past ')', after one space, so that index must exist.
  if (open == std::string::npos || close == std::string::npos || close < open ||
      close + 2 >= text->size())
    return std::nullopt;
  // The fields are name, state, pgrp and ppid in that order. The last three start at 0 and are
  // filled by the loop below.
  ProcStat stat{text->substr(open + 1, close - open - 1), (*text)[close + 2], 0, 0};
  // Skips ") S" to the space before field 4.
  std::size_t at = close + 3;
  // Fields 4 (the parent) to 22 (the start time), numbers all.
  for (int field = 4; field <= 22; ++field) {
    while (at < text->size() && (*text)[at] == ' ') ++at;
    const char* begin = text->data() + at;
    const char* end = text->data() + text->size();
    long long value = 0;
    // from_chars does not skip spaces, hence the loop above. Any field that is not a number, such
    // as a missing one at the end, fails the whole read.
    const auto [next, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc()) return std::nullopt;
    if (field == 4) stat.ppid = static_cast<pid_t>(value);
    if (field == 5) stat.pgrp = static_cast<pid_t>(value);
    if (field == 22) stat.start_time = static_cast<unsigned long long>(value);
    // Continues just past the digits just read. Fields 6 to 21 are parsed only to step over them.
    at = static_cast<std::size_t>(next - text->data());
  }
  return stat;
}

namespace {

// Each process that /proc shows, with its stat line, until `stop` says so.
template <class F>
void each_process(F&& stop) {
  std::error_code ec;
  // An error opening or advancing the directory ends the walk quietly, with whatever was already
  // visited.
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    pid_t pid = 0;
    const auto [next, err] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // Only wholly numeric names are pids; "self" or "12x" are skipped.
    if (err != std::errc() || next != name.data() + name.size()) continue;
    const auto stat = read_stat(pid);
    // An unreadable entry is skipped without asking `stop`. A true answer ends the walk.
    if (stat && stop(pid, *stat)) return;
  }
}

}  // namespace

bool group_has_live_process(pid_t pgid, pid_t except) {
  if (pgid <= 0) return false;
  // No member of the group at all (the quick common answer).
  if (::kill(-pgid, 0) != 0 && errno == ESRCH) return false;
  bool live = false;
  each_process([&](pid_t pid, const ProcStat& stat) {
    // `live` is overwritten on each entry, and the walk stops at the first true value. So it ends
    // true only on a match, and false after a full walk or an empty one.
    live = pid != except && stat.pgrp == pgid && !stat.ended();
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
  each_process([&](pid_t pid, const ProcStat& stat) {
    // No state check here, so ended processes are listed too.
    if (stat.pgrp == pgid) members.push_back(pid);
    return false;
  });
  return members;
}

std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> children;
  each_process([&](pid_t pid, const ProcStat& stat) {
    // Unlike group_members, `parent` has no guard: 0 matches entries whose parent field reads 0.
    if (stat.ppid == parent) children.push_back(pid);
    return false;
  });
  return children;
}

}  // namespace tavrin
