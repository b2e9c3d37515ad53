/*
 * Reads the user's folders from $HOME, the password database and the XDG user directories; each
 * answer is empty when its source gives nothing usable.
 */
#include "shell/linux/home_folders_linux.h"

#include <glib.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace tavrin::platform {
namespace {

// A lone "/" is kept: "/home/u//" becomes "/home/u", "/" stays "/".
std::string without_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

}  // namespace

std::optional<std::string> LinuxHomeFolders::home_variable() const {
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') return std::nullopt;
  return std::string(home);
}

std::optional<std::string> LinuxHomeFolders::account_home() const {
  const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  int rc = 0;
  // sysconf may give no limit, so 16384 bytes is the start; on ERANGE the buffer doubles up to 1
  // MiB, after which the ERANGE is left in rc and no home is given.
  while ((rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < (1u << 20))
    buffer.resize(buffer.size() * 2);
  if (rc != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0')
    return std::nullopt;
  return std::string(found->pw_dir);
}

std::optional<std::string> downloads_folder() {
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (folder == nullptr || *folder == '\0') return std::nullopt;
  const std::string found = without_trailing_slashes(folder);
  // Slashes are dropped on both sides, so "/home/u/" still counts as the home folder.
  if (found == without_trailing_slashes(g_get_home_dir())) return std::nullopt;
  return found;
}

}  // namespace tavrin::platform
