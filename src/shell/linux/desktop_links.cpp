/*
 * After an update, renews the user's links to the files an install tree shows the desktop
 * (applications, icons, metainfo), then refreshes the desktop's caches. For each data folder,
 * renew_desktop_links reads the tree's install manifest and checks that no linked folder lies on
 * the way. For each shown manifest path, it finds the matching entry in the data folder. Only a
 * symbolic link whose target points into this tree is replaced by a fresh link with the same
 * target. refresh_desktop_after_update runs the cache tools for a data folder only when a link
 * there was renewed. Problems are gathered as text, and a problem with one entry does not stop the
 * others.
 */
#include "shell/linux/desktop_links.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "shell/linux/home_folders_linux.h"
#include "shell/linux/install_manifest.h"
#include "shell/opener.h"
#include "util/clock.h"
#include "util/os.h"

namespace tavrin::platform {
namespace {

namespace fs = std::filesystem;

// Prefixes of manifest paths that desktops read from a data folder.
constexpr std::string_view kShown[] = {"share/applications/", "share/icons/", "share/metainfo/"};
// A cache tool that takes longer than this is left behind; the caches are optional.
constexpr auto kToolLimit = std::chrono::seconds(30);

bool shown_file(std::string_view path) {
  // Folder entries end with '/', so only files pass: share/icons/hicolor/a.png does, share/icons/
  // does not.
  if (path.empty() || path.back() == '/') return false;
  for (const auto prefix : kShown)
    if (path.starts_with(prefix)) return true;
  return false;
}

fs::path tree_root(const fs::path& given) {
  fs::path root = given.lexically_normal();
  // Normalising /opt/app/ leaves an empty filename; taking the parent yields /opt/app, so every
  // comparison below sees one spelling.
  if (!root.has_filename()) root = root.parent_path();
  return root;
}

// Whether a link's target names root/<path>: as written, or through another spelling of the
// root (a linked /opt, a trailing slash). Only the root is compared by what it is, so a link
// into a copy of the tree elsewhere never matches.
bool points_into(std::string_view target, const fs::path& root, std::string_view path) {
  if (target.empty() || target.front() != '/') return false;
  const fs::path normal = fs::path(target).lexically_normal();
  // With root /opt/app and path share/icons/a.png, the target /opt/app/./share/icons/a.png
  // normalises to the same text and matches here.
  if (normal == (root / path).lexically_normal()) return true;
  const std::string text = normal.string();
  const std::string tail = "/" + std::string(path);
  // Otherwise the target must end in /<path> with something before it. That prefix must be the
  // root's folder on disk, such as a linked spelling of /opt. When equivalent fails, for example
  // on a missing folder, it sets ec and the answer is false.
  if (text.size() <= tail.size() || !text.ends_with(tail)) return false;
  std::error_code ec;
  return fs::equivalent(text.substr(0, text.size() - tail.size()), root, ec);
}

std::optional<std::string> link_target(int dir, const std::string& name) {
  std::string buf(PATH_MAX, '\0');
  const ssize_t n = ::readlinkat(dir, name.c_str(), buf.data(), buf.size());
  // readlinkat adds no NUL and cuts long targets silently, so a result that fills the whole buffer
  // may be cut and is treated as unreadable.
  if (n < 0 || static_cast<std::size_t>(n) >= buf.size()) return std::nullopt;
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

// A new link beside the old one, renamed over it: one step that a folder's watchers see.
Result<void, std::string> renew(int dir, const std::string& name, const std::string& target) {
  // The temporary name starts with a dot and carries the pid and the attempt number, so a name
  // already taken is skipped on EEXIST; after 100 taken names it gives up.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string fresh =
        "." + name + ".renew-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    if (::symlinkat(target.c_str(), dir, fresh.c_str()) != 0) {
      if (errno == EEXIST) continue;
      return unexpected(system_error_text(errno));
    }
    if (::renameat(dir, fresh.c_str(), dir, name.c_str()) != 0) {
      // errno is saved before unlinkat can change it. Removing the fresh link leaves no temporary
      // behind, and the old link stays as it was.
      const int err = errno;
      ::unlinkat(dir, fresh.c_str(), 0);
      return unexpected(system_error_text(err));
    }
    return Ok{};
  }
  return unexpected(std::string("no free name beside it"));
}

void run_tool(Spawner& spawner, std::string_view tool, std::vector<std::string> args,
              std::vector<std::string>& problems) {
  const auto program = find_in_path(tool);
  // A tool not found on the PATH is skipped without a problem, since the caches are optional.
  if (!program) return;
  Command command;
  command.program = *program;
  command.args = std::move(args);
  command.cwd = "/";
  command.in = Stdio::null();
  Clock& clock = steady_clock();
  const auto deadline = clock.now() + kToolLimit;
  // The callback tells run_to_end to give up once the deadline passes. A start failure, a timeout
  // and a failed run each add one line to problems; a failed run's line carries the tool's error
  // output.
  auto ran = spawner.run_to_end(
      std::move(command), clock, [&] { return clock.now() > deadline; }, std::chrono::seconds(2));
  if (!ran) {
    problems.push_back(std::string(tool) + ": " + ran.error());
  } else if (ran->abandoned) {
    problems.push_back(std::string(tool) + " took longer than " +
                       std::to_string(kToolLimit.count()) + " s and was ended");
  } else if (!ran->success()) {
    problems.push_back(std::string(tool) + " failed: " + ran->err);
  }
}

}  // namespace

std::vector<fs::path> desktop_data_folders() {
  std::vector<fs::path> out;
  const char* data_home = std::getenv("XDG_DATA_HOME");
  // XDG_DATA_HOME counts only when absolute, else HOME/.local/share when HOME is absolute;
  // /usr/local/share is added last either way.
  if (data_home != nullptr && data_home[0] == '/') {
    out.emplace_back(data_home);
  } else if (const auto home = LinuxHomeFolders().home_variable(); home && home->front() == '/') {
    out.push_back(fs::path(*home) / ".local/share");
  }
  out.emplace_back("/usr/local/share");
  return out;
}

LinksRenewed renew_desktop_links(const fs::path& given_root, const fs::path& data) {
  LinksRenewed out;
  const fs::path root = tree_root(given_root);
  auto manifest = read_install_manifest(root);
  if (!manifest) {
    out.problems.push_back(manifest.error());
    return out;
  }
  // A link through a linked folder of the tree would lead out of it: none is renewed.
  if (auto inside = check_no_links_on_the_way(root, *manifest); !inside) {
    out.problems.push_back(inside.error());
    return out;
  }
  for (const auto& path : manifest->paths) {
    if (!shown_file(path)) continue;
    // Maps the manifest path into the data folder: share/icons/hicolor/a.png with data
    // ~/.local/share gives ~/.local/share/icons/hicolor/a.png.
    const fs::path place = data / fs::path(path).lexically_relative("share");
    const std::string name = place.filename().string();
    const UniqueFd dir(::open(place.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.ok()) {
      // A missing folder just means there is no link to renew; any other failure to open it is
      // reported.
      if (errno != ENOENT && errno != ENOTDIR)
        out.problems.push_back("cannot open " + place.parent_path().string() + ": " +
                               system_error_text(errno));
      continue;
    }
    struct stat st {};
    // The entry itself is examined without following it; a real file or a missing entry is left
    // alone.
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode))
      continue;
    const auto target = link_target(dir.get(), name);
    // Relative targets, unreadable links and links pointing anywhere else are left as they are.
    if (!target || !points_into(*target, root, path)) continue;
    // The same target is written again, so the link leads where it did before, but as a new entry.
    if (auto ok = renew(dir.get(), name, *target); !ok) {
      out.problems.push_back("cannot renew the link " + place.string() + ": " + ok.error());
      continue;
    }
    ++out.renewed;
  }
  return out;
}

std::vector<std::string> refresh_desktop_after_update(const fs::path& root,
                                                      const std::vector<fs::path>& data_folders,
                                                      Spawner& spawner) {
  std::vector<std::string> problems;
  for (const auto& data : data_folders) {
    auto links = renew_desktop_links(root, data);
    problems.insert(problems.end(), links.problems.begin(), links.problems.end());
    // The caches are refreshed only for a data folder where at least one link was renewed.
    if (links.renewed == 0) continue;
    std::error_code ec;
    // The applications database is rebuilt only when that folder exists; the icon cache only when
    // one is already there, so none is created.
    if (fs::is_directory(data / "applications", ec))
      run_tool(spawner, "update-desktop-database", {"-q", (data / "applications").string()},
               problems);
    if (fs::is_regular_file(data / "icons/hicolor/icon-theme.cache", ec))
      run_tool(spawner, "gtk-update-icon-cache",
               {"-q", "-t", "-f", (data / "icons/hicolor").string()}, problems);
  }
  return problems;
}

}  // namespace tavrin::platform
