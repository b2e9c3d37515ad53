/*
 * Computes the program's settings folder as <home>/Library/Application Support/<identifier>. It
 * refuses an identifier made of anything but ASCII letters, digits, dashes and dots, and a home
 * that is unset, empty, relative or not valid UTF-8.
 */
#include "core/state/settings_path.h"

#include "core/state/white_space.h"
#include "util/fs.h"
#include "util/utf8.h"

namespace tavrin {

std::string application_support(std::string_view home) {
  return fs::join(fs::join(home, "Library"), "Application Support");
}

std::optional<std::string> settings_folder_under(const std::optional<std::string>& home,
                                                 std::string_view identifier) {
  if (identifier.empty()) return std::nullopt;
  for (const char c : identifier) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.';
    if (!ok) return std::nullopt;
  }
  // An identifier such as "a..b" passes the character test but is refused here, so the identifier
  // never carries a ".." step.
  if (identifier.find("..") != std::string_view::npos) return std::nullopt;
  // The order matters: (*home)[0] is read only after the value is known to be present and
  // non-empty.
  if (!home || home->empty() || (*home)[0] != '/') return std::nullopt;
  // HOME must be valid text.
  if (!is_valid_utf8(*home)) return std::nullopt;
  return fs::join(application_support(*home), identifier);
}

}  // namespace tavrin
