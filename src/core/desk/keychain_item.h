// The desk's keychain items: one generic password per slot, holding the secret's Base64 text.
// These calls block; they run on the task runtime's blocking pool.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"
#include "util/secret.h"

namespace tavrin::platform {
class Keychain;
}

namespace tavrin::desk {

// Fixed in every build: it does not follow the bundle identifier.
inline constexpr std::string_view kKeychainService = "net.tavrin.desktop.hospital.offline-desk";

inline constexpr std::string_view kRefused = "OS_STORE_REFUSED: keychain ";
inline constexpr std::string_view kUnreadable = "OS_STORE_UNREADABLE: keychain ";
inline constexpr std::string_view kNotASecret = "OS_STORE_UNREADABLE: not a 32-byte secret";

// Each takes the desk folder, which the keychain form does not depend on.

// Adds the item, or replaces its data when it exists. The error is "OS_STORE_REFUSED: ...".
Result<void, std::string> keychain_store(platform::Keychain& keychain, std::string_view slot,
                                         const Secret& secret, std::string_view desk_folder);
// The slot's secret, none when it has no item, or one of the "OS_STORE_UNREADABLE" errors.
Result<std::optional<Secret>, std::string> keychain_fetch(platform::Keychain& keychain,
                                                          std::string_view slot,
                                                          std::string_view desk_folder);
// Removes the item; a missing item counts as removed.
Result<void, std::string> keychain_delete(platform::Keychain& keychain, std::string_view slot,
                                          std::string_view desk_folder);

}  // namespace tavrin::desk
