// The offline desk's three native commands and their dispatcher. They keep no state: each call
// checks its caller and slot, then adds, replaces, reads or deletes one keychain item.
#pragma once

#include <memory>
#include <string_view>

namespace tavrin::platform {
class App;
class Invocation;
}  // namespace tavrin::platform

namespace tavrin::desk {

inline constexpr std::string_view kStoreCommand = "desk_secret_store";
inline constexpr std::string_view kFetchCommand = "desk_secret_fetch";
inline constexpr std::string_view kDeleteCommand = "desk_secret_delete";

// Installed as the app's invoke handler in a build with the offline desk. For one of the three
// names it starts the command as a task on the async runtime and answers true at once; any
// other name is left to the shell, which rejects it as unknown.
bool desk_invoke_handler(platform::App& app, std::string_view command,
                         std::shared_ptr<platform::Invocation> call);

// The commands themselves, run on the async runtime; each settles `call`. They need the
// app's managed Shell (for the bundle identifier) and platform::Keychain.
void desk_secret_store(platform::App& app, platform::Invocation& call);
void desk_secret_fetch(platform::App& app, platform::Invocation& call);
void desk_secret_delete(platform::App& app, platform::Invocation& call);

}  // namespace tavrin::desk
