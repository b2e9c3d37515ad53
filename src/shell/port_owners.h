// Which process holds a listening port: a fact of the system's socket tables, asked before the
// hub page is trusted with a pairing code.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace tavrin::shell {

class PortOwners {
 public:
  virtual ~PortOwners() = default;
  // True when something listens for connections to 127.0.0.1:`port` and every socket that
  // could take such a connection is held by process `pid`.
  virtual bool loopback_port_held_only_by(std::uint16_t port, pid_t pid) = 0;
};

}  // namespace tavrin::shell
