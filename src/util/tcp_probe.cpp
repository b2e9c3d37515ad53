/*
 * Probes a loopback port with a nonblocking connect. If the connect is still in progress, it polls
 * for writability against a fixed deadline, then reads SO_ERROR to tell an accepted connection
 * from a failed one.
 */
#include "util/tcp_probe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "util/unique_fd.h"

namespace tavrin {

bool loopback_port_accepts(std::uint16_t port, std::chrono::milliseconds timeout) {
  const UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return true;
  if (errno != EINPROGRESS) return false;
  pollfd p{fd.get(), POLLOUT, 0};
  int ready = 0;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The time left is recomputed after each EINTR, so retries never extend the total wait; once
    // the deadline has passed, poll is given 0 and checks only once.
    ready = ::poll(&p, 1, static_cast<int>(left.count() > 0 ? left.count() : 0));
  } while (ready < 0 && errno == EINTR);
  if (ready != 1) return false;
  int error = 0;
  socklen_t len = sizeof error;
  // A connect that failed also reports writable, so the pending socket error decides the result.
  return ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
}

}  // namespace tavrin
