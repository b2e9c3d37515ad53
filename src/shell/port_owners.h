// Which processes hold a port: a fact of the system's socket tables, asked before the hub page
// is trusted with a pairing code.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <set>

namespace tavrin::platform {

// The listening sockets behind a port, as the system names them: the same set at two moments
// means that no listener came or went in between.
using Listeners = std::set<unsigned long>;

class PortOwners {
 public:
  virtual ~PortOwners() = default;
  // The sockets that listen for connections to 127.0.0.1:`port`, when each of them, and each
  // connection to that address still open, is held by a process of `pid`'s process group (the
  // process and the children it started there). None when another process holds one, when
  // nothing listens, or when the system's tables cannot be read.
  virtual std::optional<Listeners> loopback_port_held_by_group(std::uint16_t port, pid_t pid) = 0;
};

}  // namespace tavrin::platform
