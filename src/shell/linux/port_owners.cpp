#include "shell/linux/port_owners.h"

#include <arpa/inet.h>

#include <array>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace tavrin::shell {
namespace {

constexpr std::string_view kListen = "0A";

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

template <class T>
bool hex(std::string_view text, T& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 16);
  return ec == std::errc() && end == text.data() + text.size();
}

// The table prints each 32-bit word of the address as the kernel holds it, in network order,
// read as a number of this machine.
bool takes_loopback(std::string_view address, bool v6) {
  const std::size_t words = v6 ? 4 : 1;
  if (address.size() != words * 8) return false;
  std::array<std::uint32_t, 4> w{};
  for (std::size_t i = 0; i < words; ++i)
    if (!hex(address.substr(i * 8, 8), w[i])) return false;
  const std::uint32_t loopback = htonl(INADDR_LOOPBACK);
  if (!v6) return w[0] == loopback || w[0] == 0;
  const bool any = w[0] == 0 && w[1] == 0 && w[2] == 0 && w[3] == 0;
  const bool mapped = w[0] == 0 && w[1] == 0 && w[2] == htonl(0xffff) && w[3] == loopback;
  return any || mapped;
}

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::set<unsigned long> loopback_listeners(std::string_view table, std::uint16_t port, bool v6) {
  std::set<unsigned long> inodes;
  std::size_t start = table.find('\n');  // after the heading
  while (start != std::string_view::npos && start < table.size()) {
    const std::size_t end = table.find('\n', start + 1);
    const auto line =
        table.substr(start + 1, end == std::string_view::npos ? end : end - start - 1);
    start = end;
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
    const auto f = fields(line);
    if (f.size() < 10 || f[3] != kListen) continue;
    const std::size_t colon = f[1].rfind(':');
    std::uint16_t local_port = 0;
    if (colon == std::string_view::npos || !hex(f[1].substr(colon + 1), local_port) ||
        local_port != port || !takes_loopback(f[1].substr(0, colon), v6))
      continue;
    // The inode column is decimal.
    unsigned long inode = 0;
    const auto [p, ec] = std::from_chars(f[9].data(), f[9].data() + f[9].size(), inode);
    if (ec == std::errc() && p == f[9].data() + f[9].size() && inode != 0) inodes.insert(inode);
  }
  return inodes;
}

bool LinuxPortOwners::loopback_port_held_only_by(std::uint16_t port, pid_t pid) {
  std::set<unsigned long> listening = loopback_listeners(read_all(proc_ / "net/tcp"), port, false);
  listening.merge(loopback_listeners(read_all(proc_ / "net/tcp6"), port, true));
  if (listening.empty()) return false;
  std::error_code ec;
  std::filesystem::directory_iterator fds(proc_ / std::to_string(pid) / "fd", ec);
  if (ec) return false;
  for (const auto& fd : fds) {
    const auto target = std::filesystem::read_symlink(fd.path(), ec);
    if (ec) continue;
    const std::string link = target.string();
    constexpr std::string_view kSocket = "socket:[";
    if (!link.starts_with(kSocket) || !link.ends_with(']')) continue;
    unsigned long inode = 0;
    const char* first = link.data() + kSocket.size();
    const char* last = link.data() + link.size() - 1;
    const auto [p, perr] = std::from_chars(first, last, inode);
    if (perr == std::errc() && p == last) listening.erase(inode);
  }
  return listening.empty();
}

}  // namespace tavrin::shell
