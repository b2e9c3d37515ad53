// Opening outside: hands a URL to the system's default handler (xdg-open), started through a
// Spawner like every other child (implemented in shell/linux/opener.cpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/process.h"

namespace tavrin::platform {

// The first executable `name` in PATH; none when there is none.
std::optional<std::string> find_in_path(std::string_view name);

// Starts `program` with the one argument `arg`, standard streams on the null device, and waits
// for it on a thread of its own. False when it could not be started.
bool run_detached(Spawner& spawner, std::string_view program, const std::string& arg);

// xdg-open with the URL; returns at once.
void open_outside(Spawner& spawner, const std::string& url);

}  // namespace tavrin::platform
