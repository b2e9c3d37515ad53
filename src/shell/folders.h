// The user's home folder as the system names it, which the program's logic is handed as a
// platform service (implemented in shell/linux/folders.cpp).
#pragma once

#include <optional>
#include <string>

namespace tavrin::shell {

class HomeFolders {
 public:
  virtual ~HomeFolders() = default;
  // HOME as the environment sets it; none when unset or empty.
  virtual std::optional<std::string> home_variable() const = 0;
  // The account's home folder in the password database; none when it names none.
  virtual std::optional<std::string> account_home() const = 0;
  // HOME when set, else the account's home folder; none when neither names one.
  std::optional<std::string> user_home() const {
    if (auto home = home_variable()) return home;
    return account_home();
  }
};

}  // namespace tavrin::shell
