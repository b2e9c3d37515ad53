// Starting the hub when someone signs in: the system's sign-in service where there is one, else
// a launch-agent property list in the user's Library/LaunchAgents. Either starts the program
// with "--hub".
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/home_folders.h"
#include "shell/sign_in_service.h"
#include "util/result.h"

namespace tavrin::hub {

// A constant, the same in every build.
inline constexpr std::string_view kSignInLabel = "net.tavrin.desktop.hospital.hub";
// The name of the sign-in service's entry.
std::string sign_in_service_name();

// "&" to "&amp;", then "<" to "&lt;", then ">" to "&gt;"; quotes stay.
std::string plist_escape(std::string_view text);
// The 28-line launch agent; `exe` and `identifier` are escaped, `label` is not.
std::string launch_agent_plist(std::string_view label, std::string_view exe,
                               std::string_view identifier);
// HOME/Library/LaunchAgents/<label>.plist; none without a home folder.
std::optional<std::string> launch_agent_path(const platform::HomeFolders& home);

// The outcome text, or the error text. Blocking; any thread. `service` null: the property list.
Result<std::string, std::string> register_at_sign_in(const platform::HomeFolders& home,
                                                     std::string_view exe,
                                                     std::string_view identifier,
                                                     platform::SignInService* service);

// The registration after a successful start: outcome and error are dropped.
void register_at_sign_in_thread(std::shared_ptr<const platform::HomeFolders> home, std::string exe,
                                std::string identifier,
                                std::shared_ptr<platform::SignInService> service);

// The turn-off's half: the service unregistered, and a launch-agent file deleted as well.
// Every failure is ignored.
void unregister_at_sign_in(const platform::HomeFolders& home, platform::SignInService* service);

}  // namespace tavrin::hub
