/*
 * Locates the running program through /proc/self/exe and derives the tree an update would replace.
 * The executable must sit in a bin folder whose parent holds the expected share folder, and that
 * parent must not be /, /usr or /usr/local. For /opt/app/bin/app, the target is root /opt/app with
 * program bin/app.
 */
#include "shell/linux/updater_settings.h"

namespace tavrin::platform {

namespace fs = std::filesystem;

Result<fs::path, std::string> running_program() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return unexpected("cannot find the running program: " + ec.message());
  return exe;
}

std::optional<fs::path> install_tree_of(const fs::path& exe) {
  const fs::path bin = exe.parent_path();
  const fs::path root = bin.parent_path();
  std::error_code ec;
  if (bin.filename() != "bin" || !fs::is_directory(root / "share" / "tavrin-desktop", ec))
    return std::nullopt;
  return root;
}

Result<InstallTarget, std::string> InstallTarget::of_running_program() {
  const auto exe = running_program();
  if (!exe) return unexpected(exe.error());
  const std::string name = exe->filename().string();
  // Linux adds a " (deleted)" suffix to the link's target once the running file has been unlinked
  // or replaced, so such a program is refused.
  if (name.ends_with(" (deleted)")) return unexpected("the running program has been replaced");
  const auto root = install_tree_of(*exe);
  if (!root) return unexpected(exe->string() + " is not in an install tree");
  if (*root == "/" || *root == "/usr" || *root == "/usr/local")
    return unexpected(exe->string() + " belongs to the system's package manager");
  return InstallTarget{*root, fs::path("bin") / name};
}

}  // namespace tavrin::platform
