// Lines of what the hub reads from files and child processes.
#pragma once

#include <string_view>
#include <vector>

namespace tavrin::hub {

// Lines split at "\n", a "\r" before it dropped; a final line break starts no empty line.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace tavrin::hub
