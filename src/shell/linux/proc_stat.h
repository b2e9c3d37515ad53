// What /proc/<pid>/stat tells of a process, whoever started it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace tavrin {

struct ProcStat {
  std::string name;  // the command name as the system keeps it (Linux: its first 15 bytes)
  char state = 0;
  pid_t pgrp = 0;
  pid_t ppid = 0;
  unsigned long long start_time = 0;  // in clock ticks since boot
  // Gone, or ended and only waiting for its parent to reap it.
  bool ended() const { return state == 'Z' || state == 'X' || state == 'x'; }
};

// None when the process is gone or its line cannot be read.
std::optional<ProcStat> read_stat(pid_t pid);

// Some process of the group `pgid` other than `except` has not ended (zombies have).
bool group_has_live_process(pid_t pgid, pid_t except = -1);
// The process group of `pid`, from /proc; none when it is gone.
std::optional<pid_t> process_group_of(pid_t pid);
// Every process of group `pgid` that /proc shows, ended ones too.
std::vector<pid_t> group_members(pid_t pgid);
// Every process whose parent is `parent` that /proc shows, ended ones too.
std::vector<pid_t> children_of(pid_t parent);

}  // namespace tavrin
