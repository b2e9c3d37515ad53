// The second barrier in front of the desk commands: only the desk page in the window "main"
// may call them, and only for a well-formed slot.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/home_folders.h"
#include "util/result.h"

namespace tavrin::platform {
class Window;
}

namespace tavrin::desk {

// The error texts the page receives.
inline constexpr std::string_view kDeskOnly = "DESK_ONLY";
inline constexpr std::string_view kBadSlot = "BAD_SLOT";
inline constexpr std::string_view kBadSecret = "BAD_SECRET";
inline constexpr std::string_view kUnavailable = "OS_STORE_UNAVAILABLE: ";
inline constexpr std::string_view kUnknownPath = "unknown path";

inline constexpr std::string_view kDeskPagePath = "/desk/index.html";
inline constexpr std::string_view kDeskFolderName = "offline-desk";

// "pc", or "p-<hospitalId>-<deviceId>-<userId>" with three lower-case UUIDs.
bool slot_ok(std::string_view slot);

// "<home>/Library/Application Support/<identifier>/offline-desk" under the user's home (HOME when
// set and not empty, else the account's); only resolved, never touched.
std::optional<std::string> desk_folder(const platform::HomeFolders& home,
                                       std::string_view identifier);

// The desk folder, or "DESK_ONLY", "BAD_SLOT", "OS_STORE_UNAVAILABLE: unknown path", checked in
// that order. `caller` is the window whose page called (null when it is gone).
Result<std::string, std::string> desk_guard(const platform::HomeFolders& home,
                                            platform::Window* caller, std::string_view slot,
                                            std::string_view identifier);

}  // namespace tavrin::desk
