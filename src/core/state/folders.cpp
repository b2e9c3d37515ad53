/*
 * Finds the user's home folder, preferring the home variable over the account's record, and the
 * Application Support folder under it.
 */
#include "core/state/folders.h"

#include "shell/folders.h"
#include "util/fs.h"

namespace tavrin {

std::optional<std::string> user_home() {
  if (auto home = shell::home_variable()) return home;
  return shell::account_home();
}

std::string application_support(std::string_view home) {
  return fs::join(fs::join(home, "Library"), "Application Support");
}

}  // namespace tavrin
