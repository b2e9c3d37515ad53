/*
 * Starts a private D-Bus session daemon with a gnome-keyring daemon on it, all under a fresh
 * temporary folder, and stops both when the object is destroyed. The constructor goes step by
 * step: it makes the folder, forks the bus, unlocks the keyring with a fixed password, then polls
 * the bus for the owner of the secrets name. It passes HOME, the XDG folders and the bus address
 * into that folder. Any step that fails returns early and leaves address_ empty. A pid stays -1
 * until its process is found, and the destructor signals only pids above 0.
 */
#include "session_keyring.h"

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <map>
#include <thread>

#include "child.h"

namespace tavrin::test {
namespace {

namespace fs = std::filesystem;

// Drops trailing newlines and spaces from command output. For example, "1234 \n" becomes "1234".
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

SessionKeyring::SessionKeyring() {
  std::string tmpl = (fs::temp_directory_path() / "tavrin-keyring-XXXXXX").string();
  // mkdtemp rewrites the XXXXXX in place. If it fails, root_ stays empty and the destructor
  // removes nothing.
  if (::mkdtemp(tmpl.data()) == nullptr) return;
  root_ = tmpl;
  const fs::path run = root_ / "run";
  fs::create_directories(run);
  // This folder becomes XDG_RUNTIME_DIR below, and its mode is set to owner-only.
  fs::permissions(run, fs::perms::owner_all);
  const std::string address = "unix:path=" + (root_ / "bus").string();
  const auto bus = run_process({"dbus-daemon", "--session", "--fork", "--nopidfile",
                                "--address=" + address, "--print-pid=1"});
  if (!bus.exited || bus.code != 0) return;
  // --print-pid=1 writes the forked daemon's pid to stdout, and atoi reads the leading digits.
  bus_pid_ = std::atoi(bus.out.c_str());
  ChildOptions options;
  options.env = {{"DBUS_SESSION_BUS_ADDRESS", address},
                 {"HOME", (root_ / "home").string()},
                 {"XDG_DATA_HOME", (root_ / "home/.local/share").string()},
                 {"XDG_RUNTIME_DIR", run.string()}};
  (void)run_process({"sh", "-c",
                     "printf %s test-password | gnome-keyring-daemon --unlock "
                     "--components=secrets >/dev/null 2>&1"},
                    options);
  // The daemon takes its name once it has gone to the background.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    const auto owner =
        run_process({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                     "/org/freedesktop/DBus", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                     "string:org.freedesktop.secrets"},
                    options);
    const auto at = owner.out.find("uint32 ");
    if (owner.exited && owner.code == 0 && at != std::string::npos) {
      // The reply holds a line such as "uint32 4242". Adding 7 skips the seven characters of
      // "uint32 " to reach the number.
      keyring_pid_ = std::atoi(trimmed(owner.out.substr(at + 7)).c_str());
      // address_ is set only here, once the keyring owns the secrets name within the 10-second
      // deadline.
      address_ = address;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

SessionKeyring::~SessionKeyring() {
  if (keyring_pid_ > 0) ::kill(keyring_pid_, SIGTERM);
  if (bus_pid_ > 0) ::kill(bus_pid_, SIGTERM);
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  if (!root_.empty()) fs::remove_all(root_, ec);
}

}  // namespace tavrin::test
