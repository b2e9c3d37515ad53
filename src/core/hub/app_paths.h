// Where the running program and its resources are.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "util/result.h"

namespace tavrin::hub {

// The path of the running executable, as the app's spawner tells it; the error is the system's
// text.
Result<std::string> running_executable(platform::App& app);

// The resources folder next to an executable: `<exe dir>/../share/tavrin-desktop` when that
// folder exists (installed), else `<exe dir>/resources` (the build tree).
std::string resources_dir_for(std::string_view exe);

// A resources folder of the app's own choosing, managed by whoever builds the app (tests build
// theirs next to their fake hub). Start-up manages none and the installed layout applies.
struct AppResources {
  std::string dir;
};

// The app's resources folder: the managed AppResources, else the one next to the running
// executable; none when neither is known.
std::optional<std::string> app_resources_dir(platform::App& app);

}  // namespace tavrin::hub
