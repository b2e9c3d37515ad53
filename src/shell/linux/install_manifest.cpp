/*
 * Parses the install manifest and holds a tree on disk against it. Parsing splits the text into
 * lines, takes header, identifier and version from the first three, and requires each later line
 * to be a clean relative path listed once. The checks compare paths as text relative to the root,
 * with folders ending in "/": one refuses a symbolic link above any listed path, the other any
 * entry the manifest does not own.
 */
#include "shell/linux/install_manifest.h"

#include "util/fs.h"

namespace tavrin::platform {
namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view kHeader = "tavrin-desktop-install 1";
constexpr std::size_t kManifestLimit = 4 << 20;
// A tree this large is no install of this program; the walk stops there.
constexpr std::size_t kMaxEntries = 200000;

// Refuses an absolute path, a NUL, or any empty, "." or ".." part once a trailing "/" is dropped:
// "a//b", "/a" and "a/../b" fail, "bin/" passes.
bool is_clean_path(std::string_view p) {
  if (p.empty() || p.front() == '/' || p.find('\0') != std::string_view::npos) return false;
  if (p.back() == '/') p.remove_suffix(1);
  while (!p.empty()) {
    const auto slash = p.find('/');
    const std::string_view part = p.substr(0, slash);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) break;
    p.remove_prefix(slash + 1);
  }
  return true;
}

// The folders above every listed path, as "a/", "a/b/".
std::set<std::string, std::less<>> folders_above(const std::set<std::string, std::less<>>& paths) {
  std::set<std::string, std::less<>> out;
  for (const std::string& p : paths) {
    // "bin/x" gives "bin/"; "a/b/" gives only "a/", since a slash at the very end is skipped.
    for (auto slash = p.find('/'); slash != std::string::npos && slash + 1 < p.size();
         slash = p.find('/', slash + 1))
      out.insert(p.substr(0, slash + 1));
  }
  return out;
}

}  // namespace

Result<InstallManifest, std::string> parse_install_manifest(std::string_view text) {
  if (text.find('\r') != std::string_view::npos)
    return unexpected("the install manifest has carriage returns");
  std::vector<std::string_view> lines;
  // A final newline adds no empty line; a blank line in between stays and fails is_clean_path.
  while (!text.empty()) {
    const auto nl = text.find('\n');
    lines.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  if (lines.size() < 3 || lines[0] != kHeader)
    return unexpected("the install manifest does not start with \"" + std::string(kHeader) + "\"");
  if (lines[1].empty()) return unexpected("the install manifest names no identifier");
  auto version = Version::parse(lines[2]);
  if (!version) return unexpected("the install manifest's version: " + version.error());
  InstallManifest m{std::string(lines[1]), std::move(*version), {}};
  for (std::size_t i = 3; i < lines.size(); ++i) {
    if (!is_clean_path(lines[i]))
      return unexpected("the install manifest lists \"" + std::string(lines[i]) + "\"");
    // A path listed twice is refused rather than merged.
    if (!m.paths.emplace(lines[i]).second)
      return unexpected("the install manifest lists \"" + std::string(lines[i]) + "\" twice");
  }
  return m;
}

Result<InstallManifest, std::string> read_install_manifest(const stdfs::path& root) {
  const auto text = fs::read_file((root / kInstallManifestPath).string(), kManifestLimit);
  if (!text) return unexpected("no install manifest in " + root.string() + ": " + text.error());
  return parse_install_manifest(*text);
}

Result<void, std::string> check_no_links_on_the_way(const stdfs::path& root,
                                                    const InstallManifest& manifest) {
  // The manifest's own path joins the list so the folders leading to it are checked too.
  std::set<std::string, std::less<>> listed = manifest.paths;
  listed.emplace(kInstallManifestPath);
  auto folders = folders_above(listed);
  // A listed folder is on the way to what lies under it.
  for (const std::string& p : listed)
    if (p.ends_with('/')) folders.insert(p);
  for (const std::string& folder : folders) {
    // Without its final "/", which would have the link followed.
    const std::string path = folder.substr(0, folder.size() - 1);
    std::error_code ec;
    // symlink_status does not follow the final part, so a link here shows as one; a missing path
    // gives another type and passes.
    if (stdfs::symlink_status(root / path, ec).type() == stdfs::file_type::symlink)
      return unexpected("\"" + path + "\" in " + root.string() +
                        " is a symbolic link, which the install does not make");
  }
  return Ok{};
}

Result<void, std::string> check_tree_is_listed(const stdfs::path& root,
                                               const InstallManifest& manifest) {
  const auto above = folders_above(manifest.paths);
  std::error_code ec;
  stdfs::recursive_directory_iterator it(root, stdfs::directory_options::none, ec);
  std::size_t seen = 0;
  for (; !ec && it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
    if (++seen > kMaxEntries) return unexpected(root.string() + " holds too many entries");
    std::string rel = it->path().lexically_relative(root).generic_string();
    // A link to a folder gets no "/", so it must be listed without a trailing slash.
    const bool folder = it->is_directory(ec) && !it->is_symlink(ec);
    if (folder) rel += '/';
    if (rel == kInstallManifestPath || manifest.paths.contains(rel) || above.contains(rel))
      continue;
    return unexpected(root.string() + " holds \"" + rel + "\", which the install does not own");
  }
  // A failure opening or stepping the iterator ends the loop and is reported here.
  if (ec) return unexpected("cannot read " + root.string() + ": " + ec.message());
  return Ok{};
}

}  // namespace tavrin::platform
