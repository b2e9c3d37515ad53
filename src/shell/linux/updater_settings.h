// What the updater is told: the build's settings, and the install tree that an update replaces.
// Both sides of the update helper use these; nothing here needs the network or archive
// libraries.
#pragma once

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tavrin::platform {

// Whether `url` begins with "https://" in any case: a URL parser would also take "https:/host"
// or "https:host" and read a host into it.
inline bool starts_with_https(std::string_view url) {
  constexpr std::string_view kPrefix = "https://";
  return url.size() >= kPrefix.size() &&
         std::equal(kPrefix.begin(), kPrefix.end(), url.begin(),
                    [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? b + 32 : b); });
}

// The build's updater settings.
struct UpdaterSettings {
  std::string endpoint;    // https address of the release manifest
  std::string pubkey;      // Base64 of the two-line minisign public key file (152 characters)
  std::string identifier;  // the running program's bundle identifier, which an update must name
};

// The running program's own file, as the system names it.
[[nodiscard]] Result<std::filesystem::path, std::string> running_program();

// The install tree that a program at `exe` belongs to: <root> when it is <root>/bin/<name>
// beside <root>/share/tavrin-desktop; none for a program in a build folder.
std::optional<std::filesystem::path> install_tree_of(const std::filesystem::path& exe);

struct InstallTarget {
  // The folder that an update replaces as a whole, e.g. /opt/tavrin-hospital.
  std::filesystem::path root;
  // The program inside it, relative to `root`, e.g. bin/tavrin-hospital. An archive without it
  // is refused.
  std::filesystem::path program;

  // The running program's tree: <root>/bin/<program> beside <root>/share/tavrin-desktop. A
  // program run from a build folder, or one under /usr or /usr/local (the package manager's),
  // has none.
  [[nodiscard]] static Result<InstallTarget, std::string> of_running_program();
};

}  // namespace tavrin::platform
