// A small HTTP CONNECT proxy for tests: 127.0.0.1 on a free port; every tunnel it is asked
// for, whatever the host, goes to one local port (a test server that holds a certificate for
// the host names the client asks for). It logs the "host:port" of each CONNECT. Plain proxy
// requests (GET http://...) are refused with 502.
//
// Header-only, like https_server.h. Failures to start throw std::runtime_error.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tavrin::test {

class ConnectProxy {
 public:
  explicit ConnectProxy(std::uint16_t target_port) : target_port_(target_port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::runtime_error("connect proxy: socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 64) != 0)
      throw std::runtime_error("connect proxy: listen");
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("connect proxy: pipe");
    accept_thread_ = std::thread([this] { accept_loop(); });
  }
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;
  ~ConnectProxy() {
    stopping_ = true;
    (void)!::write(wake_[1], "x", 1);
    accept_thread_.join();
    std::vector<std::thread> tunnels;
    {
      const std::lock_guard lock(mutex_);
      tunnels.swap(tunnels_);
    }
    for (auto& t : tunnels) t.join();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }

  std::uint16_t port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // From now on every tunnel is closed as soon as it is open, before a byte of the server's: the
  // client sees its connection cut.
  void cut() { cut_ = true; }

  // "host:port" of every CONNECT, in order.
  std::vector<std::string> tunnels_asked() const {
    const std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  void accept_loop() {
    for (;;) {
      pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (stopping_ || (fds[1].revents & POLLIN)) return;
      if (!(fds[0].revents & POLLIN)) continue;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      const std::lock_guard lock(mutex_);
      tunnels_.emplace_back([this, client] { tunnel(client); });
    }
  }

  // Reads the request head; empty when the client went away first.
  std::string read_head(int fd) {
    std::string head;
    char c = 0;
    while (head.size() < 16 * 1024 && head.find("\r\n\r\n") == std::string::npos) {
      if (!wait_readable(fd)) return {};
      if (::read(fd, &c, 1) != 1) return {};
      head += c;
    }
    return head;
  }

  bool wait_readable(int fd) {
    for (;;) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (fds[1].revents & POLLIN) return false;
      return true;
    }
  }

  static bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
      const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

  void tunnel(int client) {
    const std::string head = read_head(client);
    const std::string connect = "CONNECT ";
    if (head.compare(0, connect.size(), connect) != 0) {
      const std::string refusal = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
      write_all(client, refusal.data(), refusal.size());
      ::close(client);
      return;
    }
    {
      const std::lock_guard lock(mutex_);
      asked_.push_back(
          head.substr(connect.size(), head.find(' ', connect.size()) - connect.size()));
    }
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(target_port_);
    if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      const std::string refusal = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
      write_all(client, refusal.data(), refusal.size());
      if (server >= 0) ::close(server);
      ::close(client);
      return;
    }
    const std::string ok = "HTTP/1.1 200 Connection Established\r\n\r\n";
    if (write_all(client, ok.data(), ok.size()) && !cut_) pump(client, server);
    ::close(server);
    ::close(client);
  }

  // Copies bytes both ways until either side closes or the proxy stops.
  void pump(int a, int b) {
    char buf[16 * 1024];
    for (;;) {
      pollfd fds[3] = {{a, POLLIN, 0}, {b, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(fds, 3, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[2].revents & POLLIN) return;
      for (int i = 0; i < 2; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n <= 0 || !write_all(fds[1 - i].fd, buf, static_cast<size_t>(n))) return;
      }
    }
  }

  const std::uint16_t target_port_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> cut_{false};
  std::thread accept_thread_;
  mutable std::mutex mutex_;
  std::vector<std::thread> tunnels_;
  std::vector<std::string> asked_;
};

}  // namespace tavrin::test
