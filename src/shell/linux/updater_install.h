// Installing an update archive: a .tar.gz of the whole install tree, unpacked into a new folder
// beside the installed one and swapped in with one rename, so that the installed tree is either
// the old one or the complete new one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "shell/linux/updater_settings.h"
#include "util/result.h"

namespace tavrin::platform {

// What an update must be, checked on both trees before the swap.
struct InstallCheck {
  std::string identifier;       // the running program's bundle identifier
  std::string offered_version;  // the release manifest's version, as offered
  std::string running_version;
};

// Unpacks `tar_gz` and swaps it in for `target.root`. The installed tree must carry the
// program's install manifest and hold nothing it does not list; the archive must carry its own,
// naming the same program and the offered version, newer than the running one, and listing all
// the archive holds. Entries may be folders, regular files,
// hard links to files of the archive and symbolic links that stay inside the tree; an absolute
// path, a ".." component, a link that leads outside, an entry placed through a link, or any
// other kind of entry, a sparse entry, or more than 1 GiB unpacked is an error. Modes keep
// no write bit for group or others and no setuid, setgid or sticky bit. On any error
// `target.root` is left as it was.
[[nodiscard]] Result<void, std::string> install_archive(std::span<const std::uint8_t> tar_gz,
                                                        const InstallTarget& target,
                                                        const InstallCheck& check);

}  // namespace tavrin::platform
