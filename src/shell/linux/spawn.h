// Starting a child on Linux: fork and exec with the standard streams a Command asks for (a child
// in its own group under its wardens, shell/linux/warden.h), and running one to its end.
#pragma once

#include <chrono>
#include <functional>

#include "shell/linux/process.h"
#include "shell/process.h"
#include "util/clock.h"
#include "util/result.h"

namespace tavrin {

// Spawns the command. Its File handles are consumed. The error is the system's text.
Result<Process> spawn(Command& command);

// As Spawner::run_to_end.
Result<Output> run_to_end(Command command, Clock& clock, const std::function<bool()>& abandon = {},
                          std::chrono::milliseconds grace = std::chrono::seconds(2));

}  // namespace tavrin
