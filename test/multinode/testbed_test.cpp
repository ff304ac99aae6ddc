// The bed itself: nodes reach each other only inside their namespaces, each
// program sees its own node's settings, and nothing outlives the bed.
#include "test/multinode/testbed.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "util/restful/transport.h"

namespace quellith::testbed {
namespace {

namespace fs = std::filesystem;

TEST(TestBedTest, NodesReachEachOtherAndEverythingIsRemovedAfterwards) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  std::string etc_a, state_b, namespaces_before;
  {
    auto bed = TestBed::Create({{"a", "198.18.0.11"}, {"b", "198.18.0.12", "end-side", "1234"}});
    ASSERT_TRUE(bed.has_value()) << bed.error();
    TestBed& nodes = **bed;
    etc_a = nodes.EtcDir("a");
    state_b = nodes.StateDir("b");

    std::ifstream env(etc_a + "/env/duzed-quellith.env");
    std::string env_text(std::istreambuf_iterator<char>(env), {});
    EXPECT_NE(env_text.find("NODE_IP=198.18.0.11\n"), std::string::npos) << env_text;
    EXPECT_EQ(fs::status(etc_a + "/secret/admin-password").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    auto a = nodes.StartApiServer("a");
    ASSERT_TRUE(a.has_value()) << a.error();
    auto b = nodes.StartApiServer("b");
    ASSERT_TRUE(b.has_value()) << b.error();
    // Each server keeps its databases in its own state directory.
    EXPECT_TRUE(fs::exists(state_b + "/sqlitedb"));

    // From inside b, a's heartbeat answers on a's bed address: the namespaces
    // share the bridge and the source address is b's own.
    auto seen = nodes.InNode("b", [&] {
      auto output = RunCommand({"ip", "-4", "-o", "addr", "show", "dev", "eth0"});
      return output.value_or(output.error());
    });
    ASSERT_TRUE(seen.has_value()) << seen.error();
    EXPECT_NE(seen->find("198.18.0.12/24"), std::string::npos) << *seen;
    auto status = nodes.InNode("b", [&] {
      auto reply = restful::RoundTrip(
          "GET",
          "http://" + nodes.Ip("a") + ":" + std::to_string(kApiServerHeartbeatPort) + "/heartbeat",
          {}, std::nullopt, {.deadline = std::chrono::seconds(4)});
      return reply ? reply->status : -1;
    });
    ASSERT_TRUE(status.has_value()) << status.error();
    EXPECT_EQ(*status, 200);

    EXPECT_EQ(nodes.Stop(*a), 0) << nodes.Log(*a);
    EXPECT_EQ(nodes.Stop(*b), 0) << nodes.Log(*b);
  }
  EXPECT_FALSE(fs::exists(etc_a));
  EXPECT_FALSE(fs::exists(state_b));
  auto listed = RunCommand({"ip", "netns", "list"});
  ASSERT_TRUE(listed.has_value()) << listed.error();
  EXPECT_EQ(listed->find("ql" + std::to_string(getpid()) + "-"), std::string::npos) << *listed;
}

}  // namespace
}  // namespace quellith::testbed
