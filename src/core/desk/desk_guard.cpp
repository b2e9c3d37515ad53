/*
 * Implements the checks in front of the desk commands. The caller must be a live window labelled
 * main whose address parses to the launcher at the desk page's path. The slot must have the exact
 * shape, checked character by character, and the folder path is built without touching the disk.
 * desk_guard runs the checks in that order and turns the first failure into the page's error text.
 */
#include "core/desk/desk_guard.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "core/state/policy.h"
#include "core/state/settings_path.h"
#include "core/state/shell.h"
#include "shell/window.h"
#include "url/url.h"
#include "util/fs.h"

namespace tavrin::desk {
namespace {

constexpr std::size_t kUuidSize = 36;
constexpr std::string_view kPcSlot = "pc";
constexpr std::string_view kPersonPrefix = "p-";
// The two-character prefix, three 36-character UUIDs and the two dashes between them: 2 + 108 + 2
// = 112.
constexpr std::size_t kPersonSlotSize = kPersonPrefix.size() + 3 * kUuidSize + 2;

bool lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool uuid_ok(std::string_view text) {
  if (text.size() != kUuidSize) return false;
  for (std::size_t i = 0; i < kUuidSize; ++i) {
    // Dashes sit at offsets 8, 13, 18 and 23, the 8-4-4-4-12 grouping; every other character must
    // be a digit or a to f, so upper-case hex is refused.
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !lower_hex(text[i])) return false;
  }
  return true;
}

bool caller_is_desk_page(platform::Window* caller) {
  if (caller == nullptr) return false;
  // A window with no address, or one with any label other than main, is refused before any
  // parsing.
  const auto address = caller->url();
  if (!address) return false;
  if (!is_main_window(caller->label())) return false;
  const auto parsed = url::parse(*address);
  // Query and fragment stay unread: the desk page carries hand-off fragments.
  return parsed && is_launcher(*parsed) && parsed->path() == kDeskPagePath;
}

}  // namespace

bool slot_ok(std::string_view slot) {
  if (slot == kPcSlot) return true;
  if (slot.size() != kPersonSlotSize || slot.substr(0, kPersonPrefix.size()) != kPersonPrefix)
    return false;
  const std::size_t first = kPersonPrefix.size();    // 2..37
  const std::size_t second = first + kUuidSize + 1;  // 39..74
  const std::size_t third = second + kUuidSize + 1;  // 76..111
  return uuid_ok(slot.substr(first, kUuidSize)) && slot[second - 1] == '-' &&
         uuid_ok(slot.substr(second, kUuidSize)) && slot[third - 1] == '-' &&
         uuid_ok(slot.substr(third, kUuidSize));
}

std::optional<std::string> desk_folder(const platform::HomeFolders& folders,
                                       std::string_view identifier) {
  // An empty identifier gives no folder, as does a home that cannot be found.
  if (identifier.empty()) return std::nullopt;
  const auto home = folders.user_home();
  if (!home) return std::nullopt;
  const std::string app_data = fs::join(application_support(*home), identifier);
  return fs::join(app_data, kDeskFolderName);
}

Result<std::string, std::string> desk_guard(const platform::HomeFolders& home,
                                            platform::Window* caller, std::string_view slot,
                                            std::string_view identifier) {
  // The caller is checked before the slot, so any page other than the desk gets DESK_ONLY whatever
  // slot it sends.
  if (!caller_is_desk_page(caller)) return unexpected(std::string(kDeskOnly));
  if (!slot_ok(slot)) return unexpected(std::string(kBadSlot));
  auto folder = desk_folder(home, identifier);
  if (!folder) return unexpected(std::string(kUnavailable) + std::string(kUnknownPath));
  return std::move(*folder);
}

}  // namespace tavrin::desk
