// Who holds a port, read from this machine's socket tables: listeners of this process group
// (its own and a child's), a rival group's listener or open connection on the same port, none;
// the addresses that take connections to 127.0.0.1 (an IPv6-only listener does not, an
// IPv4-mapped one does).
#include "shell/linux/port_owners.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>

#include "util/unique_fd.h"

namespace tavrin::platform {
namespace {

enum class Bind { Loopback, V6Only, MappedAny };

// A listener on `wanted` (0: a free port), sharing the port with the others of this test.
struct Listener {
  explicit Listener(std::uint16_t wanted = 0, Bind where = Bind::Loopback) {
    const bool v6 = where != Bind::Loopback;
    fd = UniqueFd(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return;
    const int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_storage storage{};
    socklen_t len = 0;
    if (v6) {
      auto* addr = reinterpret_cast<sockaddr_in6*>(&storage);
      addr->sin6_family = AF_INET6;
      addr->sin6_port = htons(wanted);
      if (where == Bind::V6Only) {
        ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        addr->sin6_addr = in6addr_any;
      } else {
        ::inet_pton(AF_INET6, "::ffff:0.0.0.0", &addr->sin6_addr);
      }
      len = sizeof *addr;
    } else {
      auto* addr = reinterpret_cast<sockaddr_in*>(&storage);
      addr->sin_family = AF_INET;
      addr->sin_port = htons(wanted);
      addr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof *addr;
    }
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&storage), len) != 0 ||
        ::listen(fd.get(), 4) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&storage), &len) != 0)
      return;
    port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                    : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  }
  UniqueFd fd;
  std::uint16_t port = 0;
};

// In a child that is ended with the test: the listener stays open, its port is the answer.
std::uint16_t kept(Listener listener) {
  (void)listener.fd.release();
  return listener.port;
}

UniqueFd connect_to(std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) fd.reset();
  return fd;
}

// A child process that runs `setup` (true: it worked), tells so, and waits to be ended, with
// whatever `setup` kept open; in a process group of its own unless `same_group`.
struct Child {
  Child(bool same_group, const std::function<bool()>& setup) {
    if (::pipe(ready_) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      if (!same_group) ::setpgid(0, 0);
      const char ok = setup() ? '1' : '0';
      (void)::write(ready_[1], &ok, 1);
      ::pause();
      ::_exit(0);
    }
  }
  ~Child() {
    ::close(ready_[0]);
    ::close(ready_[1]);
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  // Waits until the setup has run; true when it worked.
  bool started() {
    char ok = 0;
    return pid > 0 && ::read(ready_[0], &ok, 1) == 1 && ok == '1';
  }
  pid_t pid = -1;

 private:
  int ready_[2] = {-1, -1};
};

TEST(PortOwners, TheGroupThatHoldsEveryListenerAndConnectionOwnsThePort) {
  LinuxPortOwners owners;
  std::optional<Listener> listener;
  listener.emplace();
  ASSERT_NE(listener->port, 0);
  const std::uint16_t port = listener->port;
  const auto mine = owners.loopback_port_held_by_group(port, ::getpid());
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->size(), 1u);

  {
    // A child of this group with a listener of its own on the port: still the group's, and
    // the listeners it names have changed.
    Child helper(true, [&] { return kept(Listener(port)) == port; });
    ASSERT_TRUE(helper.started());
    const auto both = owners.loopback_port_held_by_group(port, ::getpid());
    ASSERT_TRUE(both);
    EXPECT_EQ(both->size(), 2u);
    EXPECT_EQ(owners.loopback_port_held_by_group(port, helper.pid), both);
  }
  EXPECT_EQ(owners.loopback_port_held_by_group(port, ::getpid()), mine);

  {
    // Another group's listener on the same port takes connections too: nobody holds it alone.
    Child rival(false, [&] {
      listener.reset();  // the copy it was born with
      return kept(Listener(port)) == port;
    });
    ASSERT_TRUE(rival.started());
    EXPECT_FALSE(owners.loopback_port_held_by_group(port, ::getpid()));
    EXPECT_FALSE(owners.loopback_port_held_by_group(port, rival.pid));
  }
  EXPECT_FALSE(owners.loopback_port_held_by_group(port, 999999999));

  listener.reset();
  EXPECT_FALSE(owners.loopback_port_held_by_group(port, ::getpid())) << "nobody listens";
}

// Another program took a connection on the port, let its listener go and keeps the
// connection: whatever it sends still reaches the client, so the port is not this group's.
TEST(PortOwners, AConnectionAnotherGroupStillServesWithholdsThePort) {
  LinuxPortOwners owners;
  std::uint16_t port = 0;
  int told[2];
  ASSERT_EQ(::pipe(told), 0);
  Child rival(false, [&] {
    Listener l;
    if (l.port == 0 || ::write(told[1], &l.port, sizeof l.port) != sizeof l.port) return false;
    UniqueFd served(::accept(l.fd.get(), nullptr, nullptr));
    l.fd.reset();
    return served.release() >= 0;
  });
  ASSERT_EQ(::read(told[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  ::close(told[0]);
  ::close(told[1]);
  const UniqueFd client = connect_to(port);
  ASSERT_TRUE(client);
  ASSERT_TRUE(rival.started());
  // The rival has let its listener go: this group's listener is the only one.
  const Listener mine(port);
  ASSERT_EQ(mine.port, port);
  EXPECT_FALSE(owners.loopback_port_held_by_group(port, ::getpid()));
}

TEST(PortOwners, OnlyListenersThatTakeConnectionsTo127001Count) {
  LinuxPortOwners owners;
  Listener mine;
  ASSERT_NE(mine.port, 0);
  {
    // IPv6 alone: a connection to 127.0.0.1 never reaches it.
    Child v6(false, [&] { return kept(Listener(mine.port, Bind::V6Only)) == mine.port; });
    if (!v6.started()) GTEST_SKIP() << "no IPv6 here";
    EXPECT_TRUE(owners.loopback_port_held_by_group(mine.port, ::getpid()));
  }
  {
    // Every IPv4 address, in its IPv6 form.
    Child mapped(false, [&] { return kept(Listener(mine.port, Bind::MappedAny)) == mine.port; });
    ASSERT_TRUE(mapped.started());
    EXPECT_FALSE(owners.loopback_port_held_by_group(mine.port, ::getpid()));
  }
}

TEST(PortOwners, TheTablesAddressesThatTakeLoopbackConnections) {
  const auto v4 = [](const char* text, int state = TCP_LISTEN) {
    TcpSocket s;
    s.family = AF_INET;
    s.state = state;
    ::inet_pton(AF_INET, text, s.local.data());
    s.local_port = 8099;
    return s;
  };
  const auto v6 = [](const char* text, bool v6_only = false, int state = TCP_LISTEN) {
    TcpSocket s;
    s.family = AF_INET6;
    s.state = state;
    ::inet_pton(AF_INET6, text, s.local.data());
    s.local_port = 8099;
    s.v6_only = v6_only;
    return s;
  };
  using Role = LoopbackRole;
  const struct {
    const char* name;
    TcpSocket socket;
    Role role;
  } cases[] = {
      {"127.0.0.1", v4("127.0.0.1"), Role::Listener},
      {"0.0.0.0", v4("0.0.0.0"), Role::Listener},
      {"127.0.0.2", v4("127.0.0.2"), Role::None},
      {"::", v6("::"), Role::Listener},
      {":: alone", v6("::", true), Role::None},
      {"::1", v6("::1"), Role::None},
      {"::ffff:127.0.0.1", v6("::ffff:127.0.0.1"), Role::Listener},
      {"::ffff:0.0.0.0", v6("::ffff:0.0.0.0"), Role::Listener},
      {"a connection to 127.0.0.1", v4("127.0.0.1", TCP_ESTABLISHED), Role::Connection},
      {"a connection the client has closed", v4("127.0.0.1", TCP_CLOSE_WAIT), Role::Connection},
      {"a connection to ::ffff:127.0.0.1", v6("::ffff:127.0.0.1", false, TCP_ESTABLISHED),
       Role::Connection},
      {"a connection that has sent its end", v4("127.0.0.1", TCP_FIN_WAIT2), Role::None},
      {"a connection to ::1", v6("::1", false, TCP_ESTABLISHED), Role::None},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(loopback_role(c.socket, 8099), c.role) << c.name;
    EXPECT_EQ(loopback_role(c.socket, 8098), Role::None) << c.name;
  }
}

}  // namespace
}  // namespace tavrin::platform
