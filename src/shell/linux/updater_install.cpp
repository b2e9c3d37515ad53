#include "shell/linux/updater_install.h"

#include "shell/linux/install_manifest.h"
#include "util/unique_fd.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin::platform {
namespace {

namespace fs = std::filesystem;

using Fd = UniqueFd;

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

// Removes a folder tree when it goes out of scope: the unfinished new tree on failure, the old
// tree after the swap.
class TreeRemover {
 public:
  explicit TreeRemover(fs::path p) : path_(std::move(p)) {}
  TreeRemover(const TreeRemover&) = delete;
  TreeRemover& operator=(const TreeRemover&) = delete;
  ~TreeRemover() {
    std::error_code ec;
    fs::remove_all(path_, ec);  // a leftover is harmless; the install has its answer already
  }

 private:
  fs::path path_;
};

std::string errno_text(int err) { return std::strerror(err); }

std::string archive_error(archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "unknown error";
}

using Components = std::vector<std::string>;

Result<Components, std::string> path_components(std::string_view path) {
  const std::string quoted = "\"" + std::string(path) + "\"";
  if (path.empty()) return unexpected("an archive entry has an empty path");
  if (path.front() == '/') return unexpected("archive path " + quoted + " is absolute");
  Components out;
  for (std::string_view rest = path; !rest.empty();) {
    const size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (part == "..") return unexpected("archive path " + quoted + " leads out with \"..\"");
    if (!part.empty() && part != ".") out.emplace_back(part);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return out;
}

std::string joined(const Components& c) {
  std::string out;
  for (const auto& part : c) out += (out.empty() ? "" : "/") + part;
  return out;
}

// A symbolic link at `entry` may climb with leading ".." no higher than the tree's top and then
// only descend. Every link of the tree obeys this and entries are never placed through a link,
// so following links from inside the tree never leaves it.
Result<void, std::string> check_link_target(const Components& entry, std::string_view target) {
  const std::string where = "symbolic link \"" + joined(entry) + "\" -> \"" + std::string(target);
  if (target.empty() || target.front() == '/')
    return unexpected(where + "\" leads outside the install tree");
  size_t depth = entry.size() - 1;
  bool descended = false;
  while (!target.empty()) {
    const size_t slash = target.find('/');
    const std::string_view part = target.substr(0, slash);
    if (part == "..") {
      if (descended || depth == 0) return unexpected(where + "\" leads outside the install tree");
      --depth;
    } else if (!part.empty() && part != ".") {
      descended = true;
    }
    if (slash == std::string_view::npos) break;
    target.remove_prefix(slash + 1);
  }
  return Ok{};
}

// The folder that holds the entry's last component, created as needed; a component that is a
// link or a file is an error, so nothing is ever written through a link.
Result<Fd, std::string> open_parent(int root, const Components& entry, bool create) {
  Fd dir(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (!dir.ok()) return unexpected("cannot open the new tree: " + errno_text(errno));
  for (size_t i = 0; i + 1 < entry.size(); ++i) {
    const char* name = entry[i].c_str();
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(dir.get(), name, flags);
    if (fd < 0 && errno == ENOENT && create) {
      if (::mkdirat(dir.get(), name, 0755) != 0 && errno != EEXIST)
        return unexpected("cannot create \"" + entry[i] + "\": " + errno_text(errno));
      fd = ::openat(dir.get(), name, flags);
    }
    if (fd < 0)
      return unexpected("archive entry \"" + joined(entry) +
                        "\" goes through a link or a file: " + errno_text(errno));
    dir = Fd(fd);
  }
  return dir;
}

// The owner's bits and read/execute for the rest: nothing the install holds is writable by
// others, and setuid, setgid and sticky bits are dropped.
mode_t permissions_of(archive_entry* e) { return archive_entry_perm(e) & 0755; }

// What the unpacked tree may take on disk, all entries together.
constexpr la_int64_t kMaxUnpackedBytes = la_int64_t{1} << 30;

struct Budget {
  la_int64_t left = kMaxUnpackedBytes;
};

Result<void, std::string> write_file(archive* a, archive_entry* e, int parent,
                                     const std::string& name, const std::string& path,
                                     Budget& budget) {
  // A sparse entry claims more than it carries; the install has none.
  if (archive_entry_sparse_count(e) > 0)
    return unexpected("archive entry \"" + path + "\" is a sparse file");
  if (!archive_entry_size_is_set(e) || archive_entry_size(e) < 0)
    return unexpected("archive entry \"" + path + "\" has no size");
  const la_int64_t declared = archive_entry_size(e);
  if (declared > budget.left)
    return unexpected("the update archive unpacks to more than " +
                      std::to_string(kMaxUnpackedBytes) + " bytes");
  budget.left -= declared;
  const Fd out(
      ::openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.ok()) return unexpected("cannot create \"" + path + "\": " + errno_text(errno));
  for (;;) {
    const void* buf = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    const int rc = archive_read_data_block(a, &buf, &size, &offset);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK)
      return unexpected("cannot read \"" + path + "\" from the archive: " + archive_error(a));
    if (offset < 0 || offset > declared || static_cast<la_int64_t>(size) > declared - offset)
      return unexpected("archive entry \"" + path + "\" holds more than its size");
    const auto* p = static_cast<const char*>(buf);
    while (size > 0) {
      const ssize_t n = ::pwrite(out.get(), p, size, offset);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return unexpected("cannot write \"" + path + "\": " + errno_text(errno));
      p += n;
      offset += n;
      size -= static_cast<size_t>(n);
    }
  }
  if (::ftruncate(out.get(), declared) != 0)
    return unexpected("cannot write \"" + path + "\": " + errno_text(errno));
  if (::fchmod(out.get(), permissions_of(e)) != 0)
    return unexpected("cannot set the mode of \"" + path + "\": " + errno_text(errno));
  return Ok{};
}

Result<void, std::string> make_folder(archive_entry* e, int parent, const std::string& name,
                                      const std::string& path) {
  if (::mkdirat(parent, name.c_str(), 0700) != 0) {
    const int err = errno;
    struct stat st {};
    // A folder may come twice, or after the files in it; anything else in its place may not.
    if (err != EEXIST || ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(st.st_mode))
      return unexpected("cannot create the folder \"" + path + "\": " + errno_text(err));
  }
  // Keep the owner's right to fill it; the rest comes from the archive.
  if (::fchmodat(parent, name.c_str(), permissions_of(e) | 0700, 0) != 0)
    return unexpected("cannot set the mode of \"" + path + "\": " + errno_text(errno));
  return Ok{};
}

Result<void, std::string> make_hard_link(int root, const std::string& target, int parent,
                                         const std::string& name, const std::string& path) {
  auto to = path_components(target);
  if (!to) return unexpected("hard link \"" + path + "\": " + to.error());
  if (to->empty()) return unexpected("hard link \"" + path + "\" has no target");
  auto to_parent = open_parent(root, *to, false);
  if (!to_parent) return unexpected("hard link \"" + path + "\": " + to_parent.error());
  // Only files: a second name for a symbolic link would resolve from another folder.
  struct stat st {};
  if (::fstatat(to_parent->get(), to->back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(st.st_mode))
    return unexpected("hard link \"" + path + "\" -> \"" + target +
                      "\" does not name a file of the archive");
  if (::linkat(to_parent->get(), to->back().c_str(), parent, name.c_str(), 0) != 0)
    return unexpected("cannot create the hard link \"" + path + "\": " + errno_text(errno));
  return Ok{};
}

Result<void, std::string> extract_entry(archive* a, archive_entry* e, int root, Budget& budget) {
  const char* raw_path = archive_entry_pathname(e);
  if (!raw_path) return unexpected("an archive entry has no readable path");
  auto entry = path_components(raw_path);
  if (!entry) return unexpected(entry.error());
  const mode_t type = archive_entry_filetype(e);
  const char* hard_link = archive_entry_hardlink(e);
  if (entry->empty()) {  // "./", the top of the tree itself
    if (type == AE_IFDIR && !hard_link) return Ok{};
    return unexpected("archive entry \"" + std::string(raw_path) + "\" is not a folder");
  }
  const std::string path = joined(*entry);
  auto parent = open_parent(root, *entry, true);
  if (!parent) return unexpected(parent.error());
  const std::string& name = entry->back();

  if (hard_link) return make_hard_link(root, hard_link, parent->get(), name, path);
  switch (type) {
    case AE_IFREG:
      return write_file(a, e, parent->get(), name, path, budget);
    case AE_IFDIR:
      return make_folder(e, parent->get(), name, path);
    case AE_IFLNK: {
      const char* target = archive_entry_symlink(e);
      if (!target) return unexpected("symbolic link \"" + path + "\" has no target");
      if (auto ok = check_link_target(*entry, target); !ok) return ok;
      if (::symlinkat(target, parent->get(), name.c_str()) != 0)
        return unexpected("cannot create the symbolic link \"" + path + "\": " + errno_text(errno));
      return Ok{};
    }
    default:
      return unexpected("archive entry \"" + path + "\" is not a file, folder or link");
  }
}

Result<void, std::string> extract(std::span<const std::uint8_t> tar_gz, int root) {
  const std::unique_ptr<archive, ArchiveDeleter> a(archive_read_new());
  if (!a) return unexpected("out of memory");
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_memory(a.get(), tar_gz.data(), tar_gz.size()) != ARCHIVE_OK)
    return unexpected("the update is not a .tar.gz archive: " + archive_error(a.get()));
  Budget budget;
  for (;;) {
    archive_entry* e = nullptr;
    const int rc = archive_read_next_header(a.get(), &e);
    if (rc == ARCHIVE_EOF) return Ok{};
    if (rc != ARCHIVE_OK)
      return unexpected("the update archive is damaged: " + archive_error(a.get()));
    if (auto ok = extract_entry(a.get(), e, root, budget); !ok) return ok;
  }
}

Result<void, std::string> check_program(int root, const fs::path& program) {
  auto entry = path_components(program.string());
  if (!entry || entry->empty()) return unexpected("the program's path is not inside the tree");
  auto parent = open_parent(root, *entry, false);
  struct stat st {};
  if (!parent || ::fstatat(parent->get(), entry->back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(st.st_mode) || !(st.st_mode & S_IXUSR))
    return unexpected("the update archive has no program " + program.string());
  return Ok{};
}

// Puts `fresh` in the place of `root` and the old tree at `fresh`. Both sit in the same folder,
// so this is a rename on one file system: an exchange in one step where the file system has it,
// else two renames, undone when the second fails.
Result<void, std::string> swap_in(const fs::path& fresh, const fs::path& root,
                                  std::optional<TreeRemover>& old_tree) {
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, root.c_str(), RENAME_EXCHANGE) == 0)
    return Ok{};
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
    return unexpected("cannot swap in the new tree: " + errno_text(errno));
  std::string aside = (root.parent_path() / ("." + root.filename().string() + ".old-XXXXXX"));
  if (!::mkdtemp(aside.data())) return unexpected("cannot make room: " + errno_text(errno));
  if (::rename(root.c_str(), aside.c_str()) != 0) {
    const int err = errno;
    ::rmdir(aside.c_str());
    return unexpected("cannot move the installed tree aside: " + errno_text(err));
  }
  if (::rename(fresh.c_str(), root.c_str()) != 0) {
    const int err = errno;
    ::rename(aside.c_str(), root.c_str());
    return unexpected("cannot move the new tree in: " + errno_text(err));
  }
  old_tree.emplace(aside);
  return Ok{};
}

// The installed tree is the program's own: its manifest names this program and lists all it
// holds. A shared prefix (~/.local, /opt) holds what is not the program's and is never replaced.
Result<void, std::string> check_installed_tree(const fs::path& root, const InstallCheck& check) {
  auto installed = read_install_manifest(root);
  if (!installed) return unexpected(installed.error());
  if (installed->identifier != check.identifier)
    return unexpected(root.string() + " is the install of " + installed->identifier);
  return check_tree_is_listed(root, *installed);
}

// The archive's own manifest carries the version that was signed with it.
Result<void, std::string> check_new_tree(const fs::path& fresh, const InstallCheck& check) {
  auto carried = read_install_manifest(fresh);
  if (!carried) return unexpected("the update archive: " + carried.error());
  if (carried->identifier != check.identifier)
    return unexpected("the update archive is for " + carried->identifier);
  if (carried->version.to_string() != check.offered_version)
    return unexpected("the update archive is version " + carried->version.to_string() +
                      ", not the offered " + check.offered_version);
  const auto running = Version::parse(check.running_version);
  if (!running || !(carried->version > *running))
    return unexpected("the update archive's version " + carried->version.to_string() +
                      " is not newer than " + check.running_version);
  return check_tree_is_listed(fresh, *carried);
}

}  // namespace

Result<void, std::string> install_archive(std::span<const std::uint8_t> tar_gz,
                                          const InstallTarget& target, const InstallCheck& check) {
  fs::path root = target.root.lexically_normal();
  if (!root.has_filename()) root = root.parent_path();
  if (!root.is_absolute() || !root.has_filename() || root.filename() == "..")
    return unexpected("the install folder " + target.root.string() + " is not an absolute path");
  struct stat root_st {};
  if (::lstat(root.c_str(), &root_st) != 0 || !S_ISDIR(root_st.st_mode))
    return unexpected("no installed tree at " + root.string());
  if (auto ok = check_installed_tree(root, check); !ok) return ok;

  // The new tree beside the old one, so that the swap is a rename within one folder.
  std::string fresh = root.parent_path() / ("." + root.filename().string() + ".update-XXXXXX");
  if (!::mkdtemp(fresh.data()))
    return unexpected("cannot create a folder beside " + root.string() + ": " + errno_text(errno));
  // Removes the unfinished tree on failure, and the old one, which ends up here, on success.
  const TreeRemover leftover{fs::path(fresh)};
  const Fd fresh_fd(::open(fresh.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fresh_fd.ok()) return unexpected("cannot open " + fresh + ": " + errno_text(errno));

  if (auto ok = extract(tar_gz, fresh_fd.get()); !ok) return ok;
  if (auto ok = check_program(fresh_fd.get(), target.program); !ok) return ok;
  if (auto ok = check_new_tree(fresh, check); !ok) return ok;
  if (::fchmod(fresh_fd.get(), root_st.st_mode & 07777) != 0)
    return unexpected("cannot set the mode of the new tree: " + errno_text(errno));
  // Everything on disk before the tree becomes the installed one.
  if (::syncfs(fresh_fd.get()) != 0)
    return unexpected("cannot write the new tree to disk: " + errno_text(errno));

  std::optional<TreeRemover> old_tree;
  if (auto ok = swap_in(fresh, root, old_tree); !ok) return ok;
  const Fd parent(::open(root.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent.ok()) ::fsync(parent.get());
  return Ok{};
}

}  // namespace tavrin::platform
