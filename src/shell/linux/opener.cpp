/*
 * Finds a program on PATH and starts it detached, with one argument and all three standard streams
 * null, leaving a background thread to wait for it. open_outside hands a URL to xdg-open this way
 * and ignores whether that worked.
 */
#include "shell/opener.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <system_error>
#include <thread>

#include "util/fs.h"

namespace tavrin::platform {

std::optional<std::string> find_in_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  // An unset PATH falls back to this list; empty entries are skipped rather than taken as the
  // current folder.
  std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const auto colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    if (!dir.empty()) {
      const std::string candidate = fs::join(dir, name);
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    dirs.remove_prefix(colon + 1);
  }
}

bool run_detached(Spawner& spawner, std::string_view program, const std::string& arg) {
  // A name containing '/' is used as given, unchecked; otherwise the first executable match on
  // PATH is used.
  const auto found =
      program.find('/') == std::string_view::npos ? find_in_path(program) : std::string(program);
  if (!found) return false;
  Command c;
  c.program = *found;
  c.args = {arg};
  c.in = Stdio::null();
  c.out = Stdio::null();
  c.err = Stdio::null();
  // The handler may outlive the thread that waits for it.
  c.end_with_parent = false;
  auto child = spawner.spawn(c);
  if (!child) return false;
  try {
    // The shared_ptr keeps the child alive in the detached thread until wait returns.
    std::thread([child = std::shared_ptr<Child>(std::move(*child))] {
      (void)child->wait();
    }).detach();
  } catch (const std::system_error&) {
    return false;  // nothing would reap it: the dropped child is killed and reaped
  }
  return true;
}

void open_outside(Spawner& spawner, const std::string& url) {
  (void)run_detached(spawner, "xdg-open", url);
}

}  // namespace tavrin::platform
