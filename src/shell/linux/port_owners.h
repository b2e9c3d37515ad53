// Port owners from /proc: the listening sockets of /proc/net/tcp and tcp6, matched by inode
// with the socket descriptors in /proc/<pid>/fd.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string_view>

#include "shell/port_owners.h"

namespace tavrin::shell {

class LinuxPortOwners final : public PortOwners {
 public:
  // `proc` is the proc file system's root.
  explicit LinuxPortOwners(std::filesystem::path proc = "/proc") : proc_(std::move(proc)) {}
  bool loopback_port_held_only_by(std::uint16_t port, pid_t pid) override;

 private:
  std::filesystem::path proc_;
};

// The inodes of the sockets in a /proc/net/tcp (`v6` false) or tcp6 table that listen where a
// connection to 127.0.0.1:`port` can land: the loopback address itself, the v4-mapped form,
// or any address.
std::set<unsigned long> loopback_listeners(std::string_view table, std::uint16_t port, bool v6);

}  // namespace tavrin::shell
