#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "pkg/externalapiserver/local-node-ip/local_caller.h"
#include "pkg/externalapiserver/server-manager/run.h"

namespace quellith::localnodeip {
namespace {

using ::testing::Contains;
using ::testing::Not;

TEST(IsNodeAddress, LoopbackAndTheNodesOwnAddressesOnly) {
  const std::vector<std::string> node = {"127.0.0.1", "::1", "192.0.2.10", "192.0.2.11",
                                         "2001:db8::10", "fe80::1%eth0"};
  struct Case {
    std::string peer;
    bool want;
  };
  const Case cases[] = {
      {"127.0.0.1", true},
      {"127.0.0.5", true},  // all of 127.0.0.0/8, assigned or not
      {"127.255.255.254", true},
      {"::1", true},
      {"[::1]", true},
      {"::ffff:127.0.0.1", true},  // IPv4-mapped, read as IPv4
      {"::ffff:7f00:2", true},
      {"192.0.2.10", true},
      {"192.0.2.11", true},  // a second address on one interface
      {"::ffff:192.0.2.11", true},
      {"2001:db8::10", true},
      {"2001:0db8:0:0:0:0:0:10", true},
      {"fe80::1%eth0", true},
      // Not this node.
      {"192.0.2.12", false},
      {"198.18.0.5", false},
      {"::ffff:198.18.0.5", false},
      {"128.0.0.1", false},
      {"126.255.255.255", false},
      {"2001:db8::11", false},
      {"fe80::1%eth1", false},  // the same link-local address on another link
      {"fe80::1", false},
      {"0.0.0.0", false},
      {"::", false},
      // Not addresses at all.
      {"", false},
      {"localhost", false},
      {"127.0.0.1:8080", false},
      {"127.1", false},
      {"0x7f.0.0.1", false},
      {"127.0.0.1%lo", false},
      {"::1%", false},
      {std::string("127.0.0.1\0x", 11), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsNodeAddress(c.peer, node), c.want) << c.peer;
  }
  // Without any address of its own, loopback still counts.
  EXPECT_TRUE(IsNodeAddress("127.0.0.9", {}));
  EXPECT_FALSE(IsNodeAddress("192.0.2.10", {}));
}

void Ip(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"/usr/sbin/ip"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto run = servermanager::RunProgram(argv, std::chrono::seconds(10));
  ASSERT_TRUE(run.has_value()) << run.error();
  ASSERT_EQ(run->failure, "") << run->output;
}

TEST(IsCallerOnThisNode, ReadsTheAddressesAssignedNow) {
  std::string failure;
  std::thread([&] {
    if (unshare(CLONE_NEWNET) != 0) {
      failure = std::string("unshare(CLONE_NEWNET) failed: ") + std::strerror(errno);
      return;
    }
    Ip({"link", "set", "dev", "lo", "up"});
    Ip({"link", "add", "eth0", "type", "veth", "peer", "name", "vethe0"});
    Ip({"addr", "add", "198.18.0.1/24", "dev", "eth0"});
    Ip({"addr", "add", "2001:db8::1/64", "dev", "eth0", "nodad"});
    // Down interfaces' addresses are still the node's.
    EXPECT_TRUE(IsCallerOnThisNode("198.18.0.1"));
    EXPECT_TRUE(IsCallerOnThisNode("2001:db8::1"));
    EXPECT_FALSE(IsCallerOnThisNode("198.18.0.2"));
    EXPECT_TRUE(IsCallerOnThisNode("127.0.0.5"));

    Ip({"addr", "add", "198.18.0.2/24", "dev", "eth0"});
    EXPECT_TRUE(IsCallerOnThisNode("198.18.0.2"));
    EXPECT_TRUE(IsCallerOnThisNode("::ffff:198.18.0.2"));
    Ip({"addr", "del", "198.18.0.1/24", "dev", "eth0"});
    EXPECT_FALSE(IsCallerOnThisNode("198.18.0.1"));

    auto addresses = NodeAddresses();
    ASSERT_TRUE(addresses.has_value()) << addresses.error();
    EXPECT_THAT(*addresses, Contains("127.0.0.1"));
    EXPECT_THAT(*addresses, Contains("::1"));
    EXPECT_THAT(*addresses, Not(Contains("198.18.0.1")));
  }).join();
  ASSERT_EQ(failure, "");
}

}  // namespace
}  // namespace quellith::localnodeip
