/*
 * Writes, removes and checks XDG autostart entries, files named <entry>.desktop in the user's
 * autostart folder that the session starts at sign-in. autostart_folder picks the folder from
 * XDG_CONFIG_HOME or HOME, and desktop_entry builds the file's text, quoting the argument list
 * through desktop_exec and escaping values through escape_value. XdgLoginItem and XdgSignInService
 * both go through write_autostart and remove_autostart, with self_exe as the program. The login
 * item runs it with no arguments and names the entry by its identifier; the sign-in service passes
 * "--hub" and names the entry by its label. Whether either is enabled depends only on a regular
 * file of that name existing.
 */
#include "shell/linux/autostart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "util/fs.h"

namespace tavrin::platform {
namespace {

// The entry's file in `folder`: entry name "x" gives folder/x.desktop.
std::string entry_path(const std::string& folder, std::string_view entry_name) {
  return fs::join(folder, std::string(entry_name) + ".desktop");
}

// Desktop-entry values escape backslashes and control characters.
std::string escape_value(std::string_view s) {
  std::string out;
  for (const char c : s) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        // Only these four characters are rewritten; every other byte is copied unchanged.
        out += c;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> autostart_folder() {
  // Only an absolute XDG_CONFIG_HOME counts; an unset or relative one falls through to HOME, which
  // must be absolute too.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x != nullptr && x[0] == '/')
    return fs::join(x, "autostart");
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return std::nullopt;
  return fs::join(fs::join(home, ".config"), "autostart");
}

std::string desktop_exec(const std::vector<std::string>& argv) {
  std::string out;
  for (const std::string& a : argv) {
    if (!out.empty()) out += ' ';
    // Every argument quoted; inside quotes ", `, $ and \ take a backslash, % is doubled.
    out += '"';
    for (const char c : a) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
      if (c == '%') out += '%';
      out += c;
    }
    out += '"';
  }
  // The quoted line is escaped again as a value, so each backslash added above doubles: the
  // argument a"b becomes "a\\"b" in the file.
  return escape_value(out);
}

std::string desktop_entry(std::string_view name, const std::vector<std::string>& argv,
                          std::string_view icon) {
  // Name and Icon also go through escape_value, so a newline in them cannot start a key line of
  // its own.
  return "[Desktop Entry]\nType=Application\nName=" + escape_value(name) +
         "\nExec=" + desktop_exec(argv) + "\nIcon=" + escape_value(icon) +
         "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
}

std::string autostart_icon(const std::string& exe, std::string_view identifier) {
  // For exe /opt/app/bin/app and identifier id, the candidate is
  // /opt/app/bin/../share/icons/hicolor/256x256/apps/id.png. A path with no slash, or whose only
  // slash is its first character, goes straight to the theme name.
  const auto slash = exe.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    const std::string icon = exe.substr(0, slash) + "/../share/icons/hicolor/256x256/apps/" +
                             std::string(identifier) + ".png";
    // realpath fails when any part of the path is missing, and the theme name is used then; the
    // resolved path must also be a regular file.
    if (char* real = ::realpath(icon.c_str(), nullptr)) {
      std::string path(real);
      std::free(real);
      struct stat st {};
      if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
    }
  }
  return std::string(identifier);
}

Result<void, std::string> write_autostart(std::string_view entry_name, std::string_view name,
                                          const std::vector<std::string>& argv,
                                          std::string_view icon) {
  const auto folder = autostart_folder();
  if (!folder) return unexpected("no home folder");
  // A failure to make the folder is returned as it is, and then no file is written.
  if (auto made = fs::create_dir_all(*folder, 0777); !made) return made;
  return fs::write_file(entry_path(*folder, entry_name), desktop_entry(name, argv, icon));
}

Result<void, std::string> remove_autostart(std::string_view entry_name) {
  const auto folder = autostart_folder();
  if (!folder) return unexpected("no home folder");
  // A missing entry counts as removed, so disabling twice succeeds.
  if (::unlink(entry_path(*folder, entry_name).c_str()) != 0 && errno != ENOENT)
    return unexpected(std::string(std::strerror(errno)));
  return Ok{};
}

bool autostart_present(std::string_view entry_name) {
  const auto folder = autostart_folder();
  struct stat st {};
  // False when there is no folder, no entry, or something other than a regular file; stat follows
  // links, so a link to a regular file counts.
  return folder && ::stat(entry_path(*folder, entry_name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string self_exe() {
  char buf[4096];
  // readlink adds no NUL, so the length n builds the string; on failure n is -1, and the empty
  // result makes enable and register_service refuse.
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

XdgLoginItem::XdgLoginItem(std::string identifier, std::string product_name)
    : identifier_(std::move(identifier)), product_name_(std::move(product_name)) {}

Result<bool, std::string> XdgLoginItem::is_enabled() {
  // Without a folder this is an error rather than false, unlike status below.
  if (!autostart_folder()) return unexpected("no home folder");
  return autostart_present(identifier_);
}

Result<void, std::string> XdgLoginItem::enable() {
  const std::string exe = self_exe();
  if (exe.empty()) return unexpected("the program's path is unknown");
  return write_autostart(identifier_, product_name_, {exe}, autostart_icon(exe, identifier_));
}

Result<void, std::string> XdgLoginItem::disable() { return remove_autostart(identifier_); }

XdgSignInService::XdgSignInService(std::string label, std::string name, std::string identifier)
    : label_(std::move(label)), name_(std::move(name)), identifier_(std::move(identifier)) {}

int XdgSignInService::status() { return autostart_present(label_) ? kEnabled : kNotRegistered; }

Result<void, std::string> XdgSignInService::register_service() {
  const std::string exe = self_exe();
  if (exe.empty()) return unexpected("the program's path is unknown");
  // The entry is named by the label, but its icon by the application id.
  return write_autostart(label_, name_, {exe, "--hub"}, autostart_icon(exe, identifier_));
}

Result<void, std::string> XdgSignInService::unregister_service() {
  return remove_autostart(label_);
}

}  // namespace tavrin::platform
