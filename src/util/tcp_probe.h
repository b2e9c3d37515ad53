// Whether a local TCP port takes connections.
#pragma once

#include <chrono>
#include <cstdint>

namespace tavrin {

// True when a connection to 127.0.0.1:`port` is accepted within `timeout`; it is closed at
// once. Refused, timed out or any other error: false.
bool loopback_port_accepts(std::uint16_t port, std::chrono::milliseconds timeout);

}  // namespace tavrin
