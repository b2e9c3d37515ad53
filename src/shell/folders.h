// The user's folders as the system names them: each fact is looked up here and nowhere else
// (implemented in shell/linux/folders.cpp).
#pragma once

#include <optional>
#include <string>

namespace tavrin::shell {

// HOME as the environment sets it; none when unset or empty.
std::optional<std::string> home_variable();
// The account's home folder in the password database; none when it names none.
std::optional<std::string> account_home();
// HOME when set, else the account's home folder; none when neither names one.
std::optional<std::string> user_home();
// The system's Downloads folder (the XDG download directory); none when it names none, or
// names the home folder itself.
std::optional<std::string> downloads_folder();

}  // namespace tavrin::shell
