// The owner of a socket, read from the kernel's tables: the parser over
// fixed table texts, and the real tables over sockets made by this test
// as root and as another account.
#include "util/socket-owner/socket_owner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

namespace quellith::sockowner {
namespace {

// As the kernel writes them (little-endian words): a listener on
// 127.0.0.1:18080 owned by 0, one connection to it from 127.0.0.1:40000
// owned by 65534 (both ends listed), an old one in TIME_WAIT, and in tcp6
// a dual-stack listener's connection from ::ffff:127.0.0.1:40001.
constexpr std::string_view kTcp =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n"
    "   0: 0100007F:46A0 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 "
    "100 1 0000000000000000 100 0 0 10 0\n"
    "   1: 0100007F:9C40 0100007F:46A0 01 00000000:00000000 00:00000000 00000000 65534        0 "
    "101 1 0000000000000000 20 4 30 10 -1\n"
    "   2: 0100007F:46A0 0100007F:9C40 01 00000000:00000000 00:00000000 00000000     0        0 "
    "102 1 0000000000000000 20 4 30 10 -1\n"
    "   3: 0100007F:46A0 0100007F:9C42 06 00000000:00000000 03:00000000 00000000     0        0 "
    "0 3 0000000000000000\n";
constexpr std::string_view kTcp6 =
    "  sl  local_address                         remote_address                        st "
    "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0000000000000000FFFF00000100007F:46A0 0000000000000000FFFF00000100007F:9C41 01 "
    "00000000:00000000 00:00000000 00000000  1000        0 103 1 0000000000000000 20 4 30 10 -1\n"
    "   1: 00000000000000000000000001000000:46A0 00000000000000000000000001000000:9C43 01 "
    "00000000:00000000 00:00000000 00000000  1001        0 104 1 0000000000000000 20 4 30 10 -1\n";

TEST(FindOwnerTest, MatchesBothEndsOfOneRow) {
  struct Case {
    std::string_view table;
    Endpoint local, remote;
    std::optional<uid_t> owner;
  };
  const Case cases[] = {
      {kTcp, {"127.0.0.1", 40000}, {"127.0.0.1", 18080}, 65534},
      {kTcp, {"127.0.0.1", 18080}, {"127.0.0.1", 40000}, 0},
      {kTcp, {"::ffff:127.0.0.1", 40000}, {"127.0.0.1", 18080}, 65534},
      // The far end must match too.
      {kTcp, {"127.0.0.1", 40000}, {"127.0.0.1", 18081}, std::nullopt},
      {kTcp, {"127.0.0.2", 40000}, {"127.0.0.1", 18080}, std::nullopt},
      // TIME_WAIT lists uid 0 whoever held the socket.
      {kTcp, {"127.0.0.1", 18080}, {"127.0.0.1", 40002}, std::nullopt},
      {kTcp6, {"127.0.0.1", 18080}, {"127.0.0.1", 40001}, 1000},
      {kTcp6, {"::1", 18080}, {"[::1]", 40003}, 1001},
      {kTcp6, {"not-an-ip", 18080}, {"::1", 40003}, std::nullopt},
      {"garbage\n\n 0: zz:1 yy:2 01 a b c 7\n", {"127.0.0.1", 1}, {"127.0.0.1", 2}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(EndpointText(c.local) + " -> " + EndpointText(c.remote));
    EXPECT_EQ(FindOwner(c.table, c.local, c.remote), c.owner);
  }
}

TEST(FindOwnerTest, LoopbackAndTexts) {
  EXPECT_TRUE(IsLoopback("127.0.0.1"));
  EXPECT_TRUE(IsLoopback("127.3.4.5"));
  EXPECT_TRUE(IsLoopback("::1"));
  EXPECT_TRUE(IsLoopback("[::1]"));
  EXPECT_TRUE(IsLoopback("::ffff:127.0.0.1"));
  EXPECT_FALSE(IsLoopback("198.18.0.10"));
  EXPECT_FALSE(IsLoopback("::2"));
  EXPECT_FALSE(IsLoopback("localhost"));
  EXPECT_EQ(EndpointText({"::1", 80}), "[::1]:80");
  EXPECT_EQ(EndpointText({"127.0.0.1", 80}), "127.0.0.1:80");
  EXPECT_EQ(AccountText(0), "root (uid 0)");
  EXPECT_EQ(AccountText(4000000000u), "uid 4000000000");
}

// A listening socket on 127.0.0.1 made while this thread's file-system
// user is `uid` (the kernel gives a new socket that owner), closed on exit.
class Listener {
 public:
  explicit Listener(uid_t uid) {
    std::thread([&] {
      // setfsuid changes only the calling thread, unlike setuid.
      syscall(SYS_setfsuid, uid);
      fd_ = socket(AF_INET, SOCK_STREAM, 0);
      syscall(SYS_setfsuid, 0);
    }).join();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(listen(fd_, 4), 0);
    EXPECT_EQ(getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size), 0);
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Connects to 127.0.0.1:port and gives the socket and its own port.
std::pair<int, int> Connect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  socklen_t size = sizeof(address);
  EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size), 0);
  return {fd, ntohs(address.sin_port)};
}

TEST(SocketOwnerTest, TheKernelNamesTheListenersAccount) {
  if (geteuid() != 0) GTEST_SKIP() << "making a socket of another account needs root";
  for (uid_t uid : {uid_t{0}, uid_t{65534}}) {
    SCOPED_TRACE(uid);
    Listener listener(uid);
    const auto [fd, own_port] = Connect(listener.port());
    // The far end of this connection, as the listener accepted it (or is
    // about to): owned by the listener's account.
    auto far = SocketOwner({"127.0.0.1", listener.port()}, {"127.0.0.1", own_port});
    ASSERT_TRUE(far) << far.error();
    EXPECT_EQ(*far, uid);
    // This end: the test's own.
    auto near = SocketOwner({"127.0.0.1", own_port}, {"127.0.0.1", listener.port()});
    ASSERT_TRUE(near) << near.error();
    EXPECT_EQ(*near, 0u);
    close(fd);
  }
  auto none = SocketOwner({"127.0.0.1", 1}, {"127.0.0.1", 2});
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(ErrorKind::kNotFound));
  EXPECT_EQ(none.error().text(),
            "find the owner of the socket 127.0.0.1:1 -> 127.0.0.1:2 failed, no such socket");
}

}  // namespace
}  // namespace quellith::sockowner
