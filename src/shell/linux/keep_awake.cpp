#include "shell/keep_awake.h"

#include <signal.h>

#include <string>

namespace tavrin {

void KeepAwake::end() {
  if (!child_) return;
  Process child = std::move(*child_);
  child_.reset();
  // The group too: the waiting command would otherwise outlive the inhibitor.
  child.signal_group(SIGKILL);
  child.signal(SIGKILL);
  child.wait();
}

Command keep_awake_command(pid_t app_pid, std::string_view program) {
  Command c;
  c.program = std::string(program);
  c.args = {"--what=idle",
            "--who=Tavrin Hospital",
            "--why=The machines hub is running",
            "--mode=block",
            std::string(kWaitProgram),
            "--pid=" + std::to_string(app_pid),
            "-f",
            "/dev/null"};
  c.in = Stdio::null();
  c.out = Stdio::null();
  c.err = Stdio::null();
  c.own_process_group = true;
  return c;
}

KeepAwake start_keep_awake(Command command) {
  auto child = spawn(command);
  if (!child) return KeepAwake();
  return KeepAwake(std::move(*child));
}

}  // namespace tavrin
