// Private folders on Linux: the way to a folder is walked from "/" one entry at a time through
// descriptors (openat with O_NOFOLLOW), so that what is checked is what is used; a link on the
// way is followed only when neither it nor the folder holding it can be changed by another
// user, and only as far as the way goes, never at its end.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "shell/linux/home_folders_linux.h"
#include "util/unique_fd.h"

namespace tavrin::platform {
namespace {

constexpr int kLinkLimit = 40;  // as the kernel's own limit on links in a path

std::string system_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

std::vector<std::string> parts_of(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at <= path.size()) {
    const std::size_t slash = path.find('/', at);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (end > at) parts.emplace_back(path.substr(at, end - at));
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  return parts;
}

std::string joined(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

bool others_may_write(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

// A folder on the way to a private one: the user's or the system's, and changed by no one else,
// unless it keeps each entry to its maker (the sticky bit of /tmp).
bool trusted_on_the_way(const struct stat& st) {
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return false;
  return !others_may_write(st) || (st.st_mode & S_ISVTX) != 0;
}

Result<void, FolderFault> fault(std::string path, std::string why) {
  return unexpected(FolderFault{std::move(path), std::move(why), false});
}

// One folder of the way, reached and checked; the folder the walk stands in and its path.
struct Place {
  UniqueFd fd;
  std::string path;
};

Result<Place, FolderFault> root_place() {
  UniqueFd fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0)
    return unexpected(FolderFault{"/", system_text(errno), false});
  if (!trusted_on_the_way(st))
    return unexpected(FolderFault{"/", "can be changed by other users", false});
  return Place{std::move(fd), "/"};
}

// What the walk's last folder is: one the program keeps private, or one named in settings,
// which is used as it is.
enum class End { Private, Named };

// Walks to `path`, making what is missing (each folder made 0700); the last folder is the
// private or named one.
Result<void, FolderFault> walk(const std::string& path, End end) {
  if (path.empty() || path[0] != '/') return fault(path, "is not an absolute path");
  std::vector<std::string> todo = parts_of(path);
  if (todo.empty()) return fault(path, "is the root folder");
  auto first = root_place();
  if (!first) return unexpected(first.error());
  std::vector<Place> way;  // the folders walked, for ".."
  way.push_back(std::move(*first));
  int links = 0;
  std::size_t i = 0;
  while (i < todo.size()) {
    const std::string name = todo[i];
    const bool last = i + 1 == todo.size();
    Place& here = way.back();
    if (name == ".") {
      ++i;
      continue;
    }
    if (name == "..") {
      if (way.size() > 1) way.pop_back();
      ++i;
      continue;
    }
    const std::string at = joined(here.path, name);
    struct stat st {};
    if (::fstatat(here.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return unexpected(FolderFault{at, system_text(errno), false});
      if (::mkdirat(here.fd.get(), name.c_str(), 0700) != 0 && errno != EEXIST)
        return unexpected(FolderFault{at, system_text(errno), true});
      continue;  // looked at again, as made (or as another made it meanwhile)
    }
    if (S_ISLNK(st.st_mode)) {
      // The private folder itself is never a link (a named one is followed), and a link counts
      // only when nobody else could have put it there or can change it.
      if (last && end == End::Private) return fault(at, "is a link");
      if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return fault(at, "is a link of another user's");
      if (++links > kLinkLimit) return fault(path, "has too many links on the way");
      std::string target(PATH_MAX, '\0');
      const ssize_t n = ::readlinkat(here.fd.get(), name.c_str(), target.data(), target.size());
      if (n <= 0 || static_cast<std::size_t>(n) >= target.size())
        return unexpected(FolderFault{at, system_text(n < 0 ? errno : ENAMETOOLONG), false});
      target.resize(static_cast<std::size_t>(n));
      std::vector<std::string> rest = parts_of(target);
      rest.insert(rest.end(), todo.begin() + static_cast<std::ptrdiff_t>(i) + 1, todo.end());
      todo = std::move(rest);
      i = 0;
      if (target[0] == '/') {
        auto root = root_place();
        if (!root) return unexpected(root.error());
        way.clear();
        way.push_back(std::move(*root));
      }
      continue;
    }
    // Something else in the way: the folder cannot be made, as mkdir says.
    if (!S_ISDIR(st.st_mode)) return unexpected(FolderFault{at, system_text(ENOTDIR), true});
    // The checks are made on the folder opened, whatever is put in its place meanwhile.
    UniqueFd next(::openat(here.fd.get(), name.c_str(),
                           (last ? O_RDONLY : O_PATH) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next || ::fstat(next.get(), &st) != 0)
      return unexpected(FolderFault{at, system_text(errno), false});
    if (last) {
      if (st.st_uid != ::geteuid()) return fault(at, "belongs to another user");
      if (others_may_write(st)) return fault(at, "can be changed by other users");
      if (end == End::Named) return Ok{};  // its mode is the person's who named it
      // What it holds is the user's alone: others lose what access they had.
      if ((st.st_mode & 077) != 0 && ::fchmod(next.get(), st.st_mode & 0700) != 0)
        return unexpected(FolderFault{at, system_text(errno), false});
      return Ok{};
    }
    if (!trusted_on_the_way(st)) {
      return fault(at, st.st_uid != ::geteuid() && st.st_uid != 0
                           ? "belongs to another user"
                           : "can be changed by other users");
    }
    way.push_back(Place{std::move(next), at});
    ++i;
  }
  return fault(path, "is not a folder");
}

}  // namespace

Result<void, FolderFault> LinuxHomeFolders::make_private_folder(const std::string& path) const {
  return walk(path, End::Private);
}

Result<void, FolderFault> LinuxHomeFolders::check_named_folder(const std::string& path) const {
  return walk(path, End::Named);
}

Result<void, FolderFault> LinuxHomeFolders::check_private_entry(const std::string& folder,
                                                                std::string_view name,
                                                                EntryKind kind) const {
  const std::string at = joined(folder, std::string(name));
  // The folder itself was walked and checked (a named one may be a link); its entry is not
  // followed.
  UniqueFd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return unexpected(FolderFault{folder, system_text(errno), false});
  struct stat st {};
  if (::fstatat(dir.get(), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return Ok{};
    return unexpected(FolderFault{at, system_text(errno), false});
  }
  if (S_ISLNK(st.st_mode)) return fault(at, "is a link");
  if (kind == EntryKind::Folder && !S_ISDIR(st.st_mode)) return fault(at, "is not a folder");
  if (kind == EntryKind::File && !S_ISREG(st.st_mode)) return fault(at, "is not a regular file");
  if (st.st_uid != ::geteuid()) return fault(at, "belongs to another user");
  if (others_may_write(st)) return fault(at, "can be changed by other users");
  return Ok{};
}

}  // namespace tavrin::platform
