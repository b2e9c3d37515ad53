/*
 * Finds the settings folder for an identifier by passing the shell's home variable to
 * settings_folder_under.
 */
#include "core/folders.h"

#include "shell/folders.h"

namespace tavrin {

std::optional<std::string> settings_folder(std::string_view identifier) {
  return settings_folder_under(shell::home_variable(), identifier);
}

}  // namespace tavrin
