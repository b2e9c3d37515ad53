// The keychain on the freedesktop Secret Service (gnome-keyring, KWallet) through libsecret.
// Items carry the two attributes service and account; an item's label is its service. A call
// with a wait is cancelled when the wait runs out, an unlock prompt on screen with it.
#pragma once

#include "shell/keychain.h"

namespace tavrin::platform {

class SecretServiceKeychain final : public Keychain {
 public:
  int copy_matching(std::string_view service, std::string_view account, std::string& data) override;
  int add(std::string_view service, std::string_view account, std::string_view data) override;
  int update(std::string_view service, std::string_view account, std::string_view data) override;
  int remove(std::string_view service, std::string_view account) override;
  int copy_matching_within(std::chrono::milliseconds wait, std::string_view service,
                           std::string_view account, std::string& data) override;
  int add_within(std::chrono::milliseconds wait, std::string_view service, std::string_view account,
                 std::string_view data) override;
  int update_within(std::chrono::milliseconds wait, std::string_view service,
                    std::string_view account, std::string_view data) override;
};

}  // namespace tavrin::platform
