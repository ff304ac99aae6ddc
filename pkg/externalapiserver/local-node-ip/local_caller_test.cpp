#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/externalapiserver/local-node-ip/local_caller.h"
#include "test/netns/namespace_thread.h"

namespace quellith::localnodeip {
namespace {

using ::testing::Contains;
using ::testing::Not;

TEST(IsNodeAddress, LoopbackAndTheNodesOwnAddressesOnly) {
  const std::vector<std::string> node = {"127.0.0.1",  "::1",          "192.0.2.10",
                                         "192.0.2.11", "2001:db8::10", "fe80::1%eth0"};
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

// The predicate against the addresses of a namespace that the test makes:
// eth0 (left down: a down interface's addresses are still the node's) holds
// 198.18.0.1, 2001:db8::1 and, for a while, 198.18.0.3; a second IPv4
// address comes later.
TEST(IsLoopbackAddress, EverySpellingOfLoopbackAndNothingElse) {
  const std::pair<const char*, bool> cases[] = {
      {"127.0.0.1", true},
      {"127.255.0.9", true},
      {"::1", true},
      {"[::1]", true},
      {"::ffff:127.0.0.1", true},
      {"0::ffff:127.0.0.2", true},
      {"[::ffff:127.0.0.1]", true},
      {"10.0.0.1", false},
      {"::ffff:10.0.0.1", false},
      {"fe80::1%lo", false},
      {"localhost", false},
      {"", false},
  };
  for (const auto& [text, loopback] : cases) EXPECT_EQ(IsLoopbackAddress(text), loopback) << text;
}

TEST(IsCallerOnThisNode, ReadsTheAddressesAssignedNow) {
  nettest::NamespaceThread node;
  if (const std::string why = node.SkipReason(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(node.failure(), "");
  auto on_node = [&](const std::string& peer) {
    return node.Run([&] { return IsCallerOnThisNode(peer); });
  };
  ASSERT_EQ(node.Run([] {
    return nettest::IpAll({{"link", "add", "eth0", "type", "veth", "peer", "name", "vethe0"},
                           {"addr", "add", "198.18.0.1/24", "dev", "eth0"},
                           {"-6", "addr", "add", "2001:db8::1/64", "dev", "eth0", "nodad"},
                           {"addr", "add", "198.18.0.3/24", "dev", "eth0"}});
  }),
            "");
  EXPECT_TRUE(on_node("198.18.0.3"));
  EXPECT_FALSE(on_node("198.18.0.2"));
  ASSERT_EQ(node.Run([] {
    return nettest::IpAll({{"addr", "add", "198.18.0.2/24", "dev", "eth0"},
                           {"addr", "del", "198.18.0.3/24", "dev", "eth0"}});
  }),
            "");

  struct Case {
    std::string peer;
    bool want;
  };
  const Case cases[] = {
      {"127.0.0.1", true},
      {"127.0.0.5", true},  // loopback, though no interface holds it
      {"::1", true},
      {"::ffff:127.0.0.1", true},  // IPv4-mapped, read as IPv4
      {"198.18.0.1", true},
      {"2001:db8::1", true},
      {"198.18.0.2", true},  // the second address, added after the start
      {"::ffff:198.18.0.2", true},
      {"198.18.0.3", false},  // removed again
      {"::ffff:198.18.0.3", false},
      {"198.18.0.50", false},  // another node
      {"::ffff:198.18.0.50", false},
      {"2001:db8::50", false},
      {"", false},
      {"not-an-address", false},
      {"localhost", false},
      {"198.18.0.1:80", false},
      {"198.18.0.1/24", false},
  };
  for (const Case& c : cases) EXPECT_EQ(on_node(c.peer), c.want) << c.peer;

  auto addresses = node.Run([] { return NodeAddresses(); });
  ASSERT_TRUE(addresses.has_value()) << addresses.error();
  EXPECT_THAT(*addresses, Contains("127.0.0.1"));
  EXPECT_THAT(*addresses, Contains("::1"));
  EXPECT_THAT(*addresses, Contains("198.18.0.2"));
  EXPECT_THAT(*addresses, Not(Contains("198.18.0.3")));
}

}  // namespace
}  // namespace quellith::localnodeip
