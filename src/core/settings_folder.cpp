/*
 * Passes the home folders' home_variable() and the identifier to settings_folder_under and returns
 * its result unchanged.
 */
#include "core/settings_folder.h"

namespace tavrin {

std::optional<std::string> settings_folder(const platform::HomeFolders& home,
                                           std::string_view identifier) {
  return settings_folder_under(home.home_variable(), identifier);
}

}  // namespace tavrin
