// The install tree's own list, `share/tavrin-desktop/install-manifest`: it names the tree as
// this program's and lists every path the install owns, so that an update replaces only a tree
// that is wholly the program's.
//
//   tavrin-desktop-install 1
//   <bundle identifier>
//   <version>                       strict SemVer
//   bin/                            one line per path, relative to the tree's top,
//   bin/tavrin-hospital             folders ending in "/"
//   ...
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "util/result.h"
#include "util/semver.h"

namespace tavrin::platform {

inline constexpr std::string_view kInstallManifestPath = "share/tavrin-desktop/install-manifest";

struct InstallManifest {
  std::string identifier;
  Version version;
  std::set<std::string, std::less<>> paths;
};

[[nodiscard]] Result<InstallManifest, std::string> parse_install_manifest(std::string_view text);

// The manifest of the tree at `root`, read from the tree itself.
[[nodiscard]] Result<InstallManifest, std::string> read_install_manifest(
    const std::filesystem::path& root);

// Success when no listed path (nor the manifest itself) lies below a symbolic link in the tree:
// each folder on its way, from `root` down, is no link (a listed folder counts as on the way).
[[nodiscard]] Result<void, std::string> check_no_links_on_the_way(const std::filesystem::path& root,
                                                                  const InstallManifest& manifest);

// Success when every entry under `root` is the manifest's: a listed path, a folder above one,
// or the manifest itself. Links are not followed.
[[nodiscard]] Result<void, std::string> check_tree_is_listed(const std::filesystem::path& root,
                                                             const InstallManifest& manifest);

}  // namespace tavrin::platform
