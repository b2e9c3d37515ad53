// The program's entry into the GTK window shell.
#pragma once

#include "core/state/config.h"

namespace tavrin {
namespace platform {

// With no session bus named (no DBUS_SESSION_BUS_ADDRESS, no bus in XDG_RUNTIME_DIR), GLib and
// libdbus would start one for the X display, whose keyring then asks through a prompt of a
// session nobody signed in to. Named as disabled instead, every use of the bus fails at once:
// the program runs as a first instance with no keyring. First thing in main, before any thread.
void refuse_bus_autolaunch();

}  // namespace platform

// Runs the program on the GTK window shell; the process ends from inside.
[[noreturn]] void run(const BuildIdentity& identity, int argc, char** argv);

}  // namespace tavrin
