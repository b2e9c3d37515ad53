/*
 * Wraps two system calls: errno text from strerror_r with the number appended, and a write loop
 * that blocks SIGPIPE on the calling thread while it writes. After the loop it discards any
 * SIGPIPE that the write itself raised, then restores the previous mask.
 */
#include "util/os.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace tavrin {

std::string system_error_text(int err) {
  char buf[256];
  const char* text = strerror_r(err, buf, sizeof buf);  // the GNU form returns the text
  return std::string(text) + " (os error " + std::to_string(err) + ")";
}

bool write_all(int fd, std::string_view data) {
  sigset_t pipe_only, old, pending;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
  sigpending(&pending);
  // A SIGPIPE that was already pending before the block belongs to someone else, so it is left in
  // place rather than consumed below.
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;

  bool ok = true;
  bool broken = false;
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n >= 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
    } else if (errno != EINTR) {
      broken = errno == EPIPE;
      ok = false;
      break;
    }
  }
  if (broken && !was_pending) {
    const timespec zero{};
    sigtimedwait(&pipe_only, nullptr, &zero);  // drop the SIGPIPE this write raised
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return ok;
}

}  // namespace tavrin
