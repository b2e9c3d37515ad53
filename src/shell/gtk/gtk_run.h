// The program's entry into the GTK window shell.
#pragma once

#include "core/state/config.h"

namespace tavrin {

// Runs the program on the GTK window shell; the process ends from inside.
[[noreturn]] void run(const BuildIdentity& identity, int argc, char** argv);

}  // namespace tavrin
