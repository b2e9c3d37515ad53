// The user's keychain: generic-password items named by service and account. Every operation
// gives a status code: 0 on success, kDuplicateItem when an add finds the item there already,
// kItemNotFound when no item matches, and another negative code for any other failure.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tavrin::platform {

class Keychain {
 public:
  static constexpr int kSuccess = 0;
  static constexpr int kDuplicateItem = -25299;
  static constexpr int kItemNotFound = -25300;
  // The other failures this project's keychains report.
  static constexpr int kUserCanceled = -128;
  static constexpr int kIoError = -36;
  static constexpr int kNotAvailable = -25291;
  static constexpr int kInteractionNotAllowed = -25308;
  // A call that gave up waiting (an unlock prompt nobody answers, a service that never replies).
  static constexpr int kNoAnswer = -1001;

  virtual ~Keychain() = default;

  // Reads the item's data into `data` (left empty on failure). The caller owns the copy and may
  // wipe it once it has served.
  virtual int copy_matching(std::string_view service, std::string_view account,
                            std::string& data) = 0;
  // Adds a new item; kDuplicateItem when one exists (its data is left as it was).
  virtual int add(std::string_view service, std::string_view account, std::string_view data) = 0;
  // Replaces the data of an existing item; kItemNotFound when there is none.
  virtual int update(std::string_view service, std::string_view account, std::string_view data) = 0;
  // Deletes the item; kItemNotFound when there is none.
  virtual int remove(std::string_view service, std::string_view account) = 0;

  // The same calls, each given up after `wait` with kNoAnswer: what it asked for (a prompt on
  // screen included) is cancelled then. A keychain that always answers at once keeps these as
  // they are.
  virtual int copy_matching_within(std::chrono::milliseconds wait, std::string_view service,
                                   std::string_view account, std::string& data) {
    (void)wait;
    return copy_matching(service, account, data);
  }
  virtual int add_within(std::chrono::milliseconds wait, std::string_view service,
                         std::string_view account, std::string_view data) {
    (void)wait;
    return add(service, account, data);
  }
  virtual int update_within(std::chrono::milliseconds wait, std::string_view service,
                            std::string_view account, std::string_view data) {
    (void)wait;
    return update(service, account, data);
  }
};

// The keychain's own words for a status, or none for a code it does not know.
inline std::optional<std::string> keychain_error_message(int status) {
  constexpr std::array<std::pair<int, std::string_view>, 7> kMessages = {{
      {Keychain::kDuplicateItem, "The specified item already exists in the keyring."},
      {Keychain::kItemNotFound, "The specified item could not be found in the keyring."},
      {Keychain::kUserCanceled, "The user canceled the operation."},
      {Keychain::kIoError, "I/O error."},
      {Keychain::kNotAvailable, "No keyring is available."},
      {Keychain::kInteractionNotAllowed, "User interaction is not allowed."},
      {Keychain::kNoAnswer, "The keyring did not answer in time."},
  }};
  for (const auto& [code, text] : kMessages)
    if (code == status) return std::string(text);
  return std::nullopt;
}

}  // namespace tavrin::platform
