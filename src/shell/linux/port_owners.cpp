#include "shell/linux/port_owners.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <charconv>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "shell/linux/proc_stat.h"
#include "util/unique_fd.h"

namespace tavrin::platform {
namespace {

// Both are in network order, as the kernel reports addresses; kMapped is the third 32-bit word of
// an IPv4-mapped IPv6 address (::ffff:a.b.c.d).
const std::uint32_t kLoopback = htonl(INADDR_LOOPBACK);
const std::uint32_t kMapped = htonl(0xffff);

// The IPv4 address a socket's local address stands for, when it stands for one.
std::optional<std::uint32_t> ipv4_of(const TcpSocket& s) {
  if (s.family == AF_INET) return s.local[0];
  if (s.local[0] == 0 && s.local[1] == 0 && s.local[2] == kMapped) return s.local[3];
  return std::nullopt;
}

bool ipv6_any(const TcpSocket& s) {
  return s.family == AF_INET6 && s.local[0] == 0 && s.local[1] == 0 && s.local[2] == 0 &&
         s.local[3] == 0;
}

bool dump_request(int fd, int family) {
  struct {
    nlmsghdr head;
    inet_diag_req_v2 req;
  } message{};
  message.head.nlmsg_len = sizeof message;
  message.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.head.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  message.req.sdiag_family = static_cast<std::uint8_t>(family);
  message.req.sdiag_protocol = IPPROTO_TCP;
  // Only these three states are dumped; sockets in any other state never reach the result.
  message.req.idiag_states = (1U << TCP_LISTEN) | (1U << TCP_ESTABLISHED) | (1U << TCP_CLOSE_WAIT);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  return ::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
                  sizeof kernel) == static_cast<ssize_t>(sizeof message);
}

TcpSocket socket_of(const nlmsghdr* head) {
  const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(head));
  TcpSocket s;
  s.family = m->idiag_family;
  s.state = m->idiag_state;
  std::memcpy(s.local.data(), m->id.idiag_src, sizeof m->id.idiag_src);
  s.local_port = ntohs(m->id.idiag_sport);
  s.inode = m->idiag_inode;
  // Attributes follow the fixed message; `left` is what remains of this message's length after it,
  // so RTA_OK stops at the message's end.
  int left = static_cast<int>(head->nlmsg_len - NLMSG_LENGTH(sizeof *m));
  for (auto* a = reinterpret_cast<const rtattr*>(m + 1); RTA_OK(a, left); a = RTA_NEXT(a, left))
    if (a->rta_type == INET_DIAG_SKV6ONLY && RTA_PAYLOAD(a) >= 1)
      s.v6_only = *static_cast<const std::uint8_t*>(RTA_DATA(a)) != 0;
  return s;
}

// The socket inodes that the process holds descriptors of.
void add_socket_inodes(pid_t pid, Listeners& out) {
  std::error_code ec;
  const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
  // A process that is gone or unreadable adds nothing, and neither does any single link that
  // cannot be read.
  for (std::filesystem::directory_iterator it(fds, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code link_ec;
    const std::string link = std::filesystem::read_symlink(it->path(), link_ec).string();
    constexpr std::string_view kSocket = "socket:[";
    if (link_ec || !link.starts_with(kSocket) || !link.ends_with(']')) continue;
    unsigned long inode = 0;
    const char* first = link.data() + kSocket.size();
    const char* last = link.data() + link.size() - 1;
    // From "socket:[12345]" this parses 12345; any other text between the brackets is skipped.
    const auto [p, err] = std::from_chars(first, last, inode);
    if (err == std::errc() && p == last) out.insert(inode);
  }
}

}  // namespace

LoopbackRole loopback_role(const TcpSocket& s, std::uint16_t port) {
  if (s.local_port != port) return LoopbackRole::None;
  const auto v4 = ipv4_of(s);
  if (s.state == TCP_LISTEN) {
    const bool takes = (v4 && (*v4 == kLoopback || *v4 == 0)) || (ipv6_any(s) && !s.v6_only);
    return takes ? LoopbackRole::Listener : LoopbackRole::None;
  }
  // A connection to 127.0.0.1 on the serving side: whatever it sends reaches the client.
  if (s.state == TCP_ESTABLISHED || s.state == TCP_CLOSE_WAIT)
    return v4 == std::optional<std::uint32_t>(kLoopback) ? LoopbackRole::Connection
                                                         : LoopbackRole::None;
  return LoopbackRole::None;
}

std::optional<std::vector<TcpSocket>> tcp_sockets(int family) {
  // The netlink socket is closed with `fd` on every return.
  const UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!fd || !dump_request(fd.get(), family)) return std::nullopt;
  std::vector<TcpSocket> sockets;
  alignas(nlmsghdr) char buffer[32768];
  for (;;) {
    const ssize_t got = ::recv(fd.get(), buffer, sizeof buffer, 0);
    // A failed or empty read before NLMSG_DONE discards what was gathered so far rather than
    // returning a partial list.
    if (got <= 0) return std::nullopt;
    int left = static_cast<int>(got);
    for (auto* head = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(head, left);
         head = NLMSG_NEXT(head, left)) {
      // The dump may span several reads and ends only at NLMSG_DONE; an NLMSG_ERROR anywhere
      // discards it.
      if (head->nlmsg_type == NLMSG_DONE) return sockets;
      if (head->nlmsg_type == NLMSG_ERROR) return std::nullopt;
      // Messages too short to hold an inet_diag_msg are skipped rather than read.
      if (head->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
          head->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg)))
        sockets.push_back(socket_of(head));
    }
  }
}

std::optional<Listeners> LinuxPortOwners::loopback_port_held_by_group(std::uint16_t port,
                                                                      pid_t pid) {
  const auto group = process_group_of(pid);
  // Without a group, or with a group id of 0 or below, nothing is looked up.
  if (!group || *group <= 0) return std::nullopt;
  Listeners listeners;
  Listeners needed;
  for (const int family : {AF_INET, AF_INET6}) {
    const auto sockets = tcp_sockets(family);
    // A machine without IPv6 has no such sockets either; an unreadable IPv4 table says nothing.
    if (!sockets) {
      if (family == AF_INET) return std::nullopt;
      continue;
    }
    for (const TcpSocket& s : *sockets) {
      const LoopbackRole role = loopback_role(s, port);
      // A connection not yet taken from its listener's queue has no descriptor: the listener's.
      if (role == LoopbackRole::None || s.inode == 0) continue;
      // Connections must be held too, but only listener inodes are returned.
      if (role == LoopbackRole::Listener) listeners.insert(s.inode);
      needed.insert(s.inode);
    }
  }
  // Without a listener on the port there is nothing for the group to hold.
  if (listeners.empty()) return std::nullopt;
  Listeners held;
  for (const pid_t member : group_members(*group)) add_socket_inodes(member, held);
  // Each listener and serving connection must be open in some group member; one held only by a
  // process outside the group makes the answer nullopt.
  for (const unsigned long inode : needed)
    if (!held.contains(inode)) return std::nullopt;
  return listeners;
}

}  // namespace tavrin::platform
