// Port owners from the kernel's socket tables (the sock_diag netlink dump, which also says
// whether an IPv6 socket takes IPv4 connections), matched by inode with the socket descriptors
// in /proc/<pid>/fd of each process of the group.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "shell/port_owners.h"

namespace tavrin::platform {

class LinuxPortOwners final : public PortOwners {
 public:
  std::optional<Listeners> loopback_port_held_by_group(std::uint16_t port, pid_t pid) override;
};

// A TCP socket of the tables, its address as the kernel holds it (network order).
struct TcpSocket {
  int family = 0;  // AF_INET or AF_INET6
  int state = 0;   // TCP_LISTEN, TCP_ESTABLISHED, ...
  std::array<std::uint32_t, 4> local{};
  std::uint16_t local_port = 0;  // host order
  unsigned long inode = 0;
  bool v6_only = false;
};

// What a socket is to connections to 127.0.0.1:`port`: a listener that takes them (the
// loopback address, any address, their IPv4-mapped forms, or IPv6's any address when it also
// takes IPv4), one such connection still open on the serving side, or neither.
enum class LoopbackRole { None, Listener, Connection };
LoopbackRole loopback_role(const TcpSocket& socket, std::uint16_t port);

// The listening and connected TCP sockets of `family`; none when the tables cannot be read.
std::optional<std::vector<TcpSocket>> tcp_sockets(int family);

}  // namespace tavrin::platform
