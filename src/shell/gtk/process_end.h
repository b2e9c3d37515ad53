// The last steps of the process: ending it with a code, or starting the program again.
#pragma once

#include <string>
#include <vector>

namespace tavrin::platform {

// Ends the process with `code`. `clean` runs the exit handlers, which is only safe when no
// other thread runs any more; otherwise the buffers are flushed and the process ends at once.
[[noreturn]] void end_process(int code, bool clean);

// The program file as it is now on disk: an update may have put a new file in place of the
// one this process was started from.
std::string program_path();

// Replaces the process by the program started with `args` (program path first), keeping the
// process id and environment; open descriptors other than the standard three are not handed
// on. Aborts when the program cannot be started.
[[noreturn]] void exec_program(const std::vector<std::string>& args);

}  // namespace tavrin::platform
