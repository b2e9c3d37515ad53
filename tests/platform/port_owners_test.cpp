// Who holds a listening port, read from this machine's /proc: a listener of this process, the
// same socket shared with a child, a rival listener on the same port, none; and the socket tables'
// forms of the addresses that take loopback connections.
#include "shell/linux/port_owners.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <set>

#include "util/unique_fd.h"

namespace tavrin::shell {
namespace {

// A loopback listener on `wanted` (0: a free port), shared with others that ask the same.
struct Listener {
  explicit Listener(std::uint16_t wanted = 0) {
    fd = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(wanted);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::listen(fd.get(), 4) == 0 &&
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) == 0)
      port = ntohs(addr.sin_port);
  }
  UniqueFd fd;
  std::uint16_t port = 0;
};

TEST(PortOwners, OnlyTheProcessThatHoldsTheListenerOwnsThePort) {
  LinuxPortOwners owners;
  Listener listener;
  ASSERT_NE(listener.port, 0);
  EXPECT_TRUE(owners.loopback_port_held_only_by(listener.port, ::getpid()));

  // A child shares this very socket: still the one socket, which both hold.
  const pid_t sharer = ::fork();
  if (sharer == 0) {
    ::pause();
    ::_exit(0);
  }
  ASSERT_GT(sharer, 0);
  EXPECT_TRUE(owners.loopback_port_held_only_by(listener.port, sharer));
  ::kill(sharer, SIGKILL);
  ::waitpid(sharer, nullptr, 0);

  // A second listener of its own on the same port takes connections too: nobody holds the
  // port alone.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t rival = ::fork();
  if (rival == 0) {
    listener.fd.reset();
    const Listener own(listener.port);
    const char ok = own.port != 0 ? '1' : '0';
    (void)::write(ready[1], &ok, 1);
    ::pause();
    ::_exit(0);
  }
  ASSERT_GT(rival, 0);
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_EQ(ok, '1');
  EXPECT_FALSE(owners.loopback_port_held_only_by(listener.port, ::getpid()));
  EXPECT_FALSE(owners.loopback_port_held_only_by(listener.port, rival));
  EXPECT_FALSE(owners.loopback_port_held_only_by(listener.port, 999999999));
  ::kill(rival, SIGKILL);
  ::waitpid(rival, nullptr, 0);
  EXPECT_TRUE(owners.loopback_port_held_only_by(listener.port, ::getpid()));

  const std::uint16_t port = listener.port;
  listener.fd.reset();
  EXPECT_FALSE(owners.loopback_port_held_only_by(port, ::getpid())) << "nobody listens";
}

TEST(PortOwners, TheTablesAddressesThatTakeLoopbackConnections) {
  // 8099 is 1FA3; the words are as a little-endian machine prints them.
  const char* v4 =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
      "timeout inode\n"
      "   0: 0100007F:1FA3 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        "
      "0 111 1 0000000000000000 100 0 0 10 0\n"
      "   1: 00000000:1FA3 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        "
      "0 222 1 0000000000000000 100 0 0 10 0\n"
      "   2: 0200007F:1FA3 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        "
      "0 333 1 0000000000000000 100 0 0 10 0\n"
      "   3: 0100007F:1FA3 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  1000        "
      "0 444 1 0000000000000000 100 0 0 10 0\n"
      "   4: 0100007F:1FA4 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        "
      "0 555 1 0000000000000000 100 0 0 10 0\n";
  const char* v6 =
      "  sl  local_address                         remote_address                        st "
      "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 00000000000000000000000000000000:1FA3 00000000000000000000000000000000:0000 0A "
      "00000000:00000000 00:00000000 00000000  1000        0 666 1 0 100 0 0 10 0\n"
      "   1: 0000000000000000FFFF00000100007F:1FA3 00000000000000000000000000000000:0000 0A "
      "00000000:00000000 00:00000000 00000000  1000        0 777 1 0 100 0 0 10 0\n"
      "   2: 00000000000000000000000001000000:1FA3 00000000000000000000000000000000:0000 0A "
      "00000000:00000000 00:00000000 00000000  1000        0 888 1 0 100 0 0 10 0\n";
  if (htonl(1) != 1) {
    EXPECT_EQ(loopback_listeners(v4, 8099, false), (std::set<unsigned long>{111, 222}));
    EXPECT_EQ(loopback_listeners(v6, 8099, true), (std::set<unsigned long>{666, 777}));
  }
  EXPECT_TRUE(loopback_listeners("", 8099, false).empty());
  EXPECT_TRUE(loopback_listeners("heading only\n   0: garbage\n", 8099, false).empty());
}

}  // namespace
}  // namespace tavrin::shell
