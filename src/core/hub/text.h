// Small text helpers for what the hub reads from files and child processes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavrin::hub {

// Unicode white space trimmed at both ends; `text` must be valid UTF-8.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);

// Lines split at "\n", a "\r" before it dropped; a final line break starts no empty line.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace tavrin::hub
