#include "shell/linux/updater_settings.h"

namespace tavrin::shell {

namespace fs = std::filesystem;

Result<InstallTarget, std::string> InstallTarget::of_running_program() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return unexpected("cannot find the running program: " + ec.message());
  const std::string name = exe.filename().string();
  if (name.ends_with(" (deleted)")) return unexpected("the running program has been replaced");
  const fs::path bin = exe.parent_path();
  const fs::path root = bin.parent_path();
  if (bin.filename() != "bin" || !fs::is_directory(root / "share" / "tavrin-desktop", ec))
    return unexpected(exe.string() + " is not in an install tree");
  if (root == "/" || root == "/usr" || root == "/usr/local")
    return unexpected(exe.string() + " belongs to the system's package manager");
  return InstallTarget{root, fs::path("bin") / name};
}

}  // namespace tavrin::shell
