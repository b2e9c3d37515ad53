// The program's places under the user's home folder, from the folders the shell names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

// HOME when set, else the account's home folder; none when neither names one.
std::optional<std::string> user_home();
// <home>/Library/Application Support, where each program keeps its folder.
std::string application_support(std::string_view home);

}  // namespace tavrin
