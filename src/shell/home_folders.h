// The user's home folder as the system names it, and the folders of the user's private data,
// which the program's logic is handed as a platform service (implemented in
// shell/linux/home_folders_linux.cpp and private_folders.cpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tavrin::platform {

// What is wrong with a folder, or an entry of one, that is to hold the user's private data.
struct FolderFault {
  std::string path;  // the folder or entry at fault
  std::string why;   // what is wrong with it ("belongs to another user", ...) or the system's text
  bool not_made = false;  // a folder that could not be made: `why` is the system's text
};

enum class EntryKind { Folder, File };

class HomeFolders {
 public:
  virtual ~HomeFolders() = default;
  // HOME as the environment sets it; none when unset or empty.
  virtual std::optional<std::string> home_variable() const = 0;
  // The account's home folder in the password database; none when it names none.
  virtual std::optional<std::string> account_home() const = 0;
  // HOME when set, else the account's home folder; none when neither names one.
  std::optional<std::string> user_home() const {
    if (auto home = home_variable()) return home;
    return account_home();
  }

  // Makes the folder `path` (absolute) and any missing parents, each made 0700, for data of the
  // user's alone. Every folder on the way is the user's or the system's and changed by no one
  // else, or keeps each entry to its maker (as /tmp does); a link on the way is followed only
  // when it is the user's or the system's. `path` itself is a folder of the user's, no link,
  // changed by no one else; others lose any access they had to it.
  virtual Result<void, FolderFault> make_private_folder(const std::string& path) const = 0;
  // A folder named in settings, used as it is: what is missing is made as above; an existing
  // folder keeps its mode, and a link to one (at the end too) is followed on the same terms.
  // Refused only when the folder belongs to another user or others can change what it holds.
  virtual Result<void, FolderFault> check_named_folder(const std::string& path) const = 0;
  // An entry of such a folder: absent, or of `kind`, the user's, changed by no one else, no link.
  virtual Result<void, FolderFault> check_private_entry(const std::string& folder,
                                                        std::string_view name,
                                                        EntryKind kind) const = 0;
};

}  // namespace tavrin::platform
