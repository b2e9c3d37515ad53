/*
 * Locates the app's resources folder. A folder managed on the app as AppResources wins. Otherwise
 * the running executable's path is taken from the app's spawner, and its directory decides: an
 * existing installed share folder is used, else the build tree's resources folder. Without a
 * spawner there is no path, so there is no folder.
 */
#include "core/hub/app_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include "shell/services.h"
#include "util/fs.h"

namespace tavrin::hub {
namespace {

bool is_dir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Result<std::string> running_executable(platform::App& app) {
  const auto& spawner = app.services().spawner;
  if (!spawner) return unexpected(std::string("no spawner"));
  return spawner->running_executable();
}

std::string resources_dir_for(std::string_view exe) {
  const auto slash = exe.rfind('/');
  // An executable path with no slash gives ".". One at the root, like "/prog", gives "/".
  // "/opt/t/bin/app" gives "/opt/t/bin".
  const std::string dir = slash == std::string_view::npos ? "."
                          : slash == 0                    ? "/"
                                                          : std::string(exe.substr(0, slash));
  const std::string installed = fs::join(fs::join(fs::join(dir, ".."), "share"), "tavrin-desktop");
  if (is_dir(installed)) return installed;
  return fs::join(dir, "resources");
}

std::optional<std::string> app_resources_dir(platform::App& app) {
  if (const auto own = app.try_state<AppResources>()) return own->dir;
  const auto exe = running_executable(app);
  if (!exe) return std::nullopt;
  return resources_dir_for(*exe);
}

}  // namespace tavrin::hub
