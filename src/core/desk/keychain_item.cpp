/*
 * Maps the desk's store, fetch and delete onto platform::Keychain calls under one fixed service
 * name, with the slot naming the item. The keychain's integer statuses become the page's error
 * texts, with the status number appended.
 */
#include "core/desk/keychain_item.h"

#include "shell/keychain.h"

namespace tavrin::desk {
namespace {

using platform::Keychain;

// For example, kRefused with status 5 gives "OS_STORE_REFUSED: keychain 5".
std::string with_status(std::string_view prefix, int status) {
  return std::string(prefix) + std::to_string(status);
}

}  // namespace

Result<void, std::string> keychain_store(Keychain& keychain, std::string_view slot,
                                         const Secret& secret, std::string_view /*desk_folder*/) {
  Base64Text text;
  encode_base64(secret, text);
  int status = keychain.add(kKeychainService, slot, text.view());
  // An existing item makes add answer kDuplicateItem; update then replaces its data, and update's
  // status is the one reported.
  if (status == Keychain::kDuplicateItem)
    status = keychain.update(kKeychainService, slot, text.view());
  // The Base64 text is wiped before either outcome returns.
  text.wipe();
  if (status != Keychain::kSuccess) return unexpected(with_status(kRefused, status));
  return Ok{};
}

Result<std::optional<Secret>, std::string> keychain_fetch(Keychain& keychain, std::string_view slot,
                                                          std::string_view /*desk_folder*/) {
  std::string data;
  const int status = keychain.copy_matching(kKeychainService, slot, data);
  if (status != Keychain::kSuccess) {
    wipe(data);
    // Not found is not an error: it gives an Ok holding no secret.
    if (status == Keychain::kItemNotFound) return std::optional<Secret>();
    return unexpected(with_status(kUnreadable, status));
  }
  // Base64 is ASCII, so text that is not UTF-8 fails the decoding too.
  auto secret = secret_from_base64(data);
  wipe(data);
  if (!secret) return unexpected(std::string(kNotASecret));
  return secret;
}

Result<void, std::string> keychain_delete(Keychain& keychain, std::string_view slot,
                                          std::string_view /*desk_folder*/) {
  // Removing an item that is already missing counts as success.
  const int status = keychain.remove(kKeychainService, slot);
  if (status != Keychain::kSuccess && status != Keychain::kItemNotFound)
    return unexpected(with_status(kRefused, status));
  return Ok{};
}

}  // namespace tavrin::desk
