// The program's settings folder, under the home folder the shell names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/state/settings_path.h"
#include "shell/home_folders.h"

namespace tavrin {

// The settings folder under HOME (see settings_folder_under).
std::optional<std::string> settings_folder(const platform::HomeFolders& home,
                                           std::string_view identifier);

}  // namespace tavrin
