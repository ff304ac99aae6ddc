// The owner of a socket, read from the kernel's tables: the parser over
// fixed table texts, and the real tables over sockets made by this test
// as root and as another account.
#include "util/socket-owner/socket_owner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <linux/netlink.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <thread>

#include "util/socket-owner/sock_diag.h"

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

// An address in the kernel's 16-byte form.
diag::Address ParseForTest(std::string ip) {
  if (ip.starts_with('[')) ip = ip.substr(1, ip.size() - 2);
  diag::Address address{};
  in_addr v4{};
  if (inet_pton(AF_INET, ip.c_str(), &v4) == 1) {
    address[10] = address[11] = 0xff;
    std::memcpy(address.data() + 12, &v4, 4);
  } else {
    EXPECT_EQ(inet_pton(AF_INET6, ip.c_str(), address.data()), 1) << ip;
  }
  return address;
}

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

// A loopback address of either family, as sockaddr_storage.
sockaddr_storage SocketAddress(const std::string& ip, int port) {
  sockaddr_storage storage{};
  if (ip.find(':') == std::string::npos) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, ip.c_str(), &v4->sin_addr);
  } else {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET6, ip.c_str(), &v6->sin6_addr);
  }
  return storage;
}

socklen_t SizeOf(const sockaddr_storage& address) {
  return address.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
}

int PortOf(int fd) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size), 0);
  return ntohs(address.ss_family == AF_INET
                   ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                   : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
}

// A listening socket on `ip` (IPv4, IPv6, or "::" for an IPv6 dual-stack
// one) made while this thread's file-system user is `uid` (the kernel gives
// a new socket that owner), closed on exit. With `defer_accept` the kernel
// keeps a new connection half open on its side until data arrives.
class Listener {
 public:
  explicit Listener(uid_t uid, const std::string& ip = "127.0.0.1", bool defer_accept = false) {
    const sockaddr_storage address = SocketAddress(ip, 0);
    std::thread([&] {
      // setfsuid changes only the calling thread, unlike setuid.
      syscall(SYS_setfsuid, uid);
      fd_ = socket(address.ss_family, SOCK_STREAM, 0);
      syscall(SYS_setfsuid, 0);
    }).join();
    const int off = 0;
    const int seconds = 30;
    if (address.ss_family == AF_INET6) {
      EXPECT_EQ(setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off), 0);
    }
    if (defer_accept) {
      EXPECT_EQ(setsockopt(fd_, IPPROTO_TCP, TCP_DEFER_ACCEPT, &seconds, sizeof seconds), 0);
    }
    EXPECT_EQ(bind(fd_, reinterpret_cast<const sockaddr*>(&address), SizeOf(address)), 0);
    EXPECT_EQ(listen(fd_, 4), 0);
    port_ = PortOf(fd_);
  }
  ~Listener() { close(fd_); }
  int fd() const { return fd_; }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Connects to ip:port and gives the socket and its own port.
std::pair<int, int> Connect(const std::string& ip, int port) {
  const sockaddr_storage address = SocketAddress(ip, port);
  const int fd = socket(address.ss_family, SOCK_STREAM, 0);
  EXPECT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&address), SizeOf(address)), 0);
  return {fd, PortOf(fd)};
}

std::pair<int, int> Connect(int port) { return Connect("127.0.0.1", port); }

// The tables' answer, as SocketOwner gave it before it asked the kernel
// for the one socket.
std::optional<uid_t> FromTables(const Endpoint& local, const Endpoint& remote) {
  auto owner = SocketOwnerFromTables(local, remote);
  if (!owner) return std::nullopt;
  return *owner;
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

// Each way a connection can reach a listener of another account, asked by
// the server's end and by the client's: the kernel's socket diagnostics
// answer as the tables do, and they answer at all (the tables are only the
// fallback).
TEST(SocketOwnerTest, EveryFamilyAndStateAnswersAsTheTables) {
  if (geteuid() != 0) GTEST_SKIP() << "making a socket of another account needs root";
  constexpr uid_t kOther = 65534;
  struct Case {
    std::string listen_ip, connect_ip;
    // How the server's end is named to SocketOwner.
    std::string server_ip;
    bool defer_accept = false;
  };
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1", "127.0.0.1"},
      {"::1", "::1", "::1"},
      {"::1", "::1", "[::1]"},
      // A dual-stack IPv6 listener reached over IPv4: the kernel lists its
      // sockets in the IPv4-mapped form.
      {"::", "127.0.0.1", "127.0.0.1"},
      {"::", "127.0.0.1", "::ffff:127.0.0.1"},
      // Not yet accepted on the server's side: the listener's account, not
      // the uid 0 the kernel reports for such a connection.
      {"127.0.0.1", "127.0.0.1", "127.0.0.1", true},
      {"::", "127.0.0.1", "127.0.0.1", true},
      {"::1", "::1", "::1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listen_ip + " <- " + c.connect_ip + " as " + c.server_ip +
                 (c.defer_accept ? " (not accepted)" : ""));
    Listener listener(kOther, c.listen_ip, c.defer_accept);
    const auto [fd, own_port] = Connect(c.connect_ip, listener.port());
    const Endpoint server{c.server_ip, listener.port()};
    const Endpoint client{c.connect_ip, own_port};
    int accepted = -1;
    if (!c.defer_accept) {
      accepted = accept(listener.fd(), nullptr, nullptr);
      ASSERT_GE(accepted, 0);
    }
    auto far = SocketOwner(server, client);
    ASSERT_TRUE(far) << far.error();
    // Accepted by this root thread, or waiting for the listener's.
    EXPECT_EQ(*far, c.defer_accept ? kOther : 0u);
    EXPECT_EQ(FromTables(server, client), *far);
    auto near = SocketOwner(client, server);
    ASSERT_TRUE(near) << near.error();
    EXPECT_EQ(*near, 0u);
    EXPECT_EQ(FromTables(client, server), *near);

    // The kernel names the socket itself, by one family or the other.
    const auto asked = [&](int family) {
      auto local = ParseForTest(client.ip), remote = ParseForTest(server.ip);
      return diag::Lookup(family, local, client.port, remote, server.port);
    };
    auto v4 = asked(AF_INET), v6 = asked(AF_INET6);
    ASSERT_TRUE(v4) << v4.error();
    ASSERT_TRUE(v6) << v6.error();
    EXPECT_TRUE(*v4 || *v6);

    // A far end nobody connected from: the listener of the port is no
    // answer.
    auto stranger = SocketOwner(server, {c.connect_ip, 1});
    ASSERT_FALSE(stranger);
    EXPECT_TRUE(stranger.error().Is(ErrorKind::kNotFound)) << stranger.error();
    if (accepted >= 0) close(accepted);
    close(fd);
  }
}

TEST(SocketOwnerTest, AConnectionInTimeWaitIsNobodys) {
  Listener listener(geteuid());
  const auto [fd, own_port] = Connect(listener.port());
  const int accepted = accept(listener.fd(), nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  const Endpoint client{"127.0.0.1", own_port};
  const Endpoint server{"127.0.0.1", listener.port()};
  // The side that closes first waits out TIME_WAIT.
  close(fd);
  close(accepted);
  for (int tries = 0; tries < 100; ++tries) {
    auto found = diag::Lookup(AF_INET, ParseForTest(client.ip), client.port,
                              ParseForTest(server.ip), server.port);
    ASSERT_TRUE(found) << found.error();
    if (*found && (*found)->state == TCP_TIME_WAIT) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto owner = SocketOwner(client, server);
  ASSERT_FALSE(owner);
  EXPECT_TRUE(owner.error().Is(ErrorKind::kNotFound)) << owner.error();
}

// An account without privileges asks too: the kernel answers it for TCP,
// without falling back to the tables.
TEST(SocketOwnerTest, AnUnprivilegedCallerIsAnswered) {
  if (geteuid() != 0) GTEST_SKIP() << "dropping to another account needs root";
  Listener listener(65534);
  const auto [fd, own_port] = Connect(listener.port());
  const Endpoint server{"127.0.0.1", listener.port()};
  const Endpoint client{"127.0.0.1", own_port};
  Result<uid_t> owner = Failure(ErrorKind::kFailed, "not asked");
  Result<std::optional<diag::Socket>> found = std::nullopt;
  std::thread([&] {
    // The raw system call changes this thread alone (glibc's setresuid
    // would change the whole process) and drops its capabilities.
    ASSERT_EQ(syscall(SYS_setresgid, 65534, 65534, 65534), 0);
    ASSERT_EQ(syscall(SYS_setresuid, 65534, 65534, 65534), 0);
    owner = SocketOwner(server, client);
    found = diag::Lookup(AF_INET, ParseForTest(server.ip), server.port, ParseForTest(client.ip),
                         client.port);
  }).join();
  ASSERT_TRUE(owner) << owner.error();
  EXPECT_EQ(*owner, 65534u);
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->local_port, listener.port());
  close(fd);
}

// The kernel's error answers, and numbers it never sends: INT_MIN has no
// negation, and a positive or zero one is no error number.
TEST(SockDiagAnswerTest, ErrorAnswersAreReadWithoutNegatingWhatCannotBe) {
  struct ErrorCase {
    int error;
    std::optional<std::string> failure;  // none: "no such socket"
  };
  const ErrorCase cases[] = {
      {-ENOENT, std::nullopt},
      {-EPERM, "ask the kernel's socket diagnostics failed, Operation not permitted"},
      {std::numeric_limits<int>::min(),
       "read the socket diagnostics answer failed, it is malformed"},
      {-4096, "read the socket diagnostics answer failed, it is malformed"},
      {0, "read the socket diagnostics answer failed, it is malformed"},
      {ENOENT, "read the socket diagnostics answer failed, it is malformed"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.error);
    struct {
      nlmsghdr header;
      nlmsgerr body;
    } answer{};
    answer.header.nlmsg_len = sizeof answer;
    answer.header.nlmsg_type = NLMSG_ERROR;
    answer.header.nlmsg_seq = 7;
    answer.body.error = c.error;
    unsigned char bytes[sizeof answer];
    std::memcpy(bytes, &answer, sizeof answer);
    const auto read = diag::ReadAnswer(bytes, sizeof bytes, 7);
    if (!c.failure) {
      ASSERT_TRUE(read) << read.error();
      EXPECT_FALSE(read->has_value());
      continue;
    }
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().text(), *c.failure);
  }
}

}  // namespace
}  // namespace quellith::sockowner
