// The user's folders on Linux: the home folder from the environment and the password database,
// the Downloads folder from the XDG user directories.
#pragma once

#include <optional>
#include <string>

#include "shell/home_folders.h"

namespace tavrin::platform {

class LinuxHomeFolders final : public HomeFolders {
 public:
  std::optional<std::string> home_variable() const override;
  std::optional<std::string> account_home() const override;
  Result<void, FolderFault> make_private_folder(const std::string& path) const override;
  Result<void, FolderFault> check_named_folder(const std::string& path) const override;
  Result<void, FolderFault> check_private_entry(const std::string& folder, std::string_view name,
                                                EntryKind kind) const override;
};

// The system's Downloads folder (the XDG download directory); none when it names none, or
// names the home folder itself.
std::optional<std::string> downloads_folder();

}  // namespace tavrin::platform
