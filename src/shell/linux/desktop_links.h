// The links that make an install tree's desktop entry, icons and metainfo visible to the desktop
// (made by scripts/desktop-links.sh in a data folder such as ~/.local/share). They point into the
// tree, so they stay current when an update replaces it, but a desktop that watches the data
// folders sees nothing change: after an update each of them is renewed in place, which the
// folder's watchers see as a new file.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "shell/process.h"

namespace tavrin::platform {

// The data folders an install may have linked into: the user's ($XDG_DATA_HOME when absolute,
// else $HOME/.local/share) and the system's, /usr/local/share.
[[nodiscard]] std::vector<std::filesystem::path> desktop_data_folders();

struct LinksRenewed {
  int renewed = 0;
  std::vector<std::string> problems;  // what could not be renewed, for the log
};

// In `data`, renews each link that the install of the tree at `root` made there: a symbolic link
// at data/<p> whose target is root/share/<p>, for each file <p> under share/applications,
// share/icons and share/metainfo that the tree's install manifest lists. A fresh link with the
// same target is renamed over the old one in the same folder. Anything else at such a place (a
// file, a link to another tree) is left as it is, and nothing is created where the install made
// no link; a missing folder is no problem. A tree whose manifest cannot be read, lists a path
// that leaves the tree (absolute, or with ".."), or lists one below a symbolic link in the tree
// is a problem, and no link is renewed.
[[nodiscard]] LinksRenewed renew_desktop_links(const std::filesystem::path& root,
                                               const std::filesystem::path& data);

// After an update has swapped in the tree at `root`: renews its links in every data folder and,
// where some were renewed, the optional caches there as desktop-links.sh keeps them
// (update-desktop-database, gtk-update-icon-cache, when installed). Returns the problems; none of
// them undoes the update.
[[nodiscard]] std::vector<std::string> refresh_desktop_after_update(
    const std::filesystem::path& root, const std::vector<std::filesystem::path>& data_folders,
    Spawner& spawner);

}  // namespace tavrin::platform
