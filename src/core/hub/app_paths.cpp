#include "core/hub/app_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "util/fs.h"
#include "util/os.h"

namespace tavrin::hub {
namespace {

bool is_dir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Result<std::string> running_executable() {
  std::vector<char> buf(4096);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return unexpected(system_error_text(errno));
    if (static_cast<std::size_t>(n) < buf.size()) return std::string(buf.data(), n);
    if (buf.size() >= 65536) return unexpected(system_error_text(ENAMETOOLONG));
    buf.resize(buf.size() * 2);
  }
}

std::string resources_dir_for(std::string_view exe) {
  const auto slash = exe.rfind('/');
  const std::string dir = slash == std::string_view::npos ? "."
                          : slash == 0                    ? "/"
                                                          : std::string(exe.substr(0, slash));
  const std::string installed = fs::join(fs::join(fs::join(dir, ".."), "share"), "tavrin-desktop");
  if (is_dir(installed)) return installed;
  return fs::join(dir, "resources");
}

std::optional<std::string> app_resources_dir(shell::App& app) {
  if (const auto own = app.try_state<AppResources>()) return own->dir;
  const auto exe = running_executable();
  if (!exe) return std::nullopt;
  return resources_dir_for(*exe);
}

}  // namespace tavrin::hub
