// The program's start-up: the shared state from the build and the catalogue, then the app.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/state/app_config.h"
#include "core/state/config.h"
#include "core/state/embedded.h"
#include "core/state/shell.h"

namespace tavrin {

namespace platform {
class HomeFolders;
class Platform;
struct Services;
}  // namespace platform

// Start-up's checks, steps 2 to 10: the shared state, or the fixed failure text. The stored
// portal choice is read from the settings folder under `home`.
Result<std::shared_ptr<Shell>> prepare_shell(const AppConfig& config,
                                             std::string_view catalogue_text,
                                             const std::vector<std::string>& args,
                                             const platform::HomeFolders& home);
// The program's start-up; never returns. The catalogue is the embedded one unless a test
// gives its own.
[[noreturn]] void run_app(platform::Platform& platform, const BuildIdentity& identity,
                          std::vector<std::string> args,
                          std::string_view catalogue_text = embedded_flavours_json());
// Every platform service the flavour uses is there: a missing one is a start-up error, never a
// feature that quietly does nothing. The error names what is missing.
Result<void, std::string> check_services(const platform::Services& services,
                                         const Flavour& flavour);
// Writes a start-up failure's text to standard error and aborts.
[[noreturn]] void fail_startup(std::string_view text);

}  // namespace tavrin
