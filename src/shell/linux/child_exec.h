// What a child does between fork and exec. The program has threads: only async-signal-safe
// calls, nothing allocated. A failure is written to `report` as an errno value, and the child
// ends.
#pragma once

#include <sys/types.h>

namespace tavrin {

struct ChildPlan {
  int sources[3];   // descriptor for each standard stream, -1 to keep the program's own
  bool null_in[3];  // open the null device for this stream
  const char* cwd;
  bool own_process_group;
  bool end_with_parent;
  bool warded;  // forked by its warden, whose ignored signals it puts back
  pid_t parent;
  const char* program;
  char* const* argv;
  char* const* envp;  // null: the program's own environment
  int report;
};

[[noreturn]] void run_child(const ChildPlan& plan);

// The child of a warden (a ChildMain, shell/linux/warden.h): the plan as the program made it,
// at `arg`, with the warden as its parent.
[[noreturn]] void run_warded_child(void* arg, pid_t warden);

}  // namespace tavrin
