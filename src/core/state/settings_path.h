// The program's places under a home folder, computed from the home the caller names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

// <home>/Library/Application Support, where each program keeps its folder.
std::string application_support(std::string_view home);
// The program's settings folder under HOME's value; none when the identifier is not a plain
// name or HOME is unset, relative or not valid text.
std::optional<std::string> settings_folder_under(const std::optional<std::string>& home,
                                                 std::string_view identifier);

}  // namespace tavrin
