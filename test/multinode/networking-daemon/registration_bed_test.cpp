// The networking daemon's registration against real API servers, each node
// in a network namespace of its own: A starts alone, then B, whose table
// lists A, joins A's networking.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "test/multinode/calls/bed_calls.h"
#include "test/multinode/testbed.h"

namespace quellith::testbed {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Waits until the program's log holds `text` or it has been given 60 s.
bool WaitForLog(TestBed& bed, int handle, const std::string& text) {
  for (int i = 0; i < 600; ++i) {
    if (bed.Log(handle).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

TEST(NetworkingDaemonBed, StartsAloneThenJoins) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  auto made = TestBed::Create({{"a", "198.18.0.21"}, {"b", "198.18.0.22"}});
  ASSERT_TRUE(made.has_value()) << made.error();
  TestBed& bed = **made;
  for (const char* node : {"a", "b"}) {
    auto started = bed.StartApiServer(node);
    ASSERT_TRUE(started.has_value()) << started.error();
  }
  const std::string a = bed.Ip("a");
  const std::string b = bed.Ip("b");

  // A registers on its own table.
  auto daemon_a = bed.Run("a", {NETWORKING_BINARY, "-i", a, "-t", "server", "-s", "3600"});
  ASSERT_TRUE(daemon_a.has_value()) << daemon_a.error();
  ASSERT_TRUE(WaitForLog(bed, *daemon_a, "networking healthy running")) << bed.Log(*daemon_a);
  EXPECT_THAT(bed.Log(*daemon_a), HasSubstr("Networking init success, local node=" + a));
  const auto members_a = Members(bed, "a");
  ASSERT_EQ(members_a.size(), 1u);
  EXPECT_THAT(members_a[0], HasSubstr(a + " 0"));
  // What A's leader cycle will do: name A the ready leader.
  ASSERT_EQ(Sync(bed, "a", {{"a", "Ready"}}), "");

  // B's table lists A only: B writes itself, asks A with A's own token, and
  // takes A's entry as its list until A's push lists B again.
  ASSERT_EQ(Sync(bed, "b", {{"a", "Ready"}}), "");
  auto daemon_b = bed.Run("b", {NETWORKING_BINARY, "-i", b, "-t", "server", "-s", "3600"});
  ASSERT_TRUE(daemon_b.has_value()) << daemon_b.error();
  ASSERT_TRUE(WaitForLog(bed, *daemon_b, "networking healthy running")) << bed.Log(*daemon_b);
  EXPECT_THAT(bed.Log(*daemon_b),
              HasSubstr("Networking init success, local node=" + b +
                        " will join a exist networking, networking=" + a + "."));
  EXPECT_EQ(Actions(bed, "a"), std::vector<std::string>{"0 " + b + " networking-controller"});
  const auto members_b = Members(bed, "b");
  ASSERT_EQ(members_b.size(), 1u);
  EXPECT_THAT(members_b[0], HasSubstr(a + " 0"));

  for (int handle : {*daemon_a, *daemon_b}) {
    const std::string log = bed.Log(handle);
    EXPECT_THAT(log, Not(HasSubstr(bed.AdminPassword())));
    EXPECT_FALSE(std::regex_search(log, std::regex(R"(verification_code\W+[0-9])"))) << log;
  }
  // A stop request ends each daemon cleanly.
  EXPECT_EQ(bed.Stop(*daemon_b), 0) << bed.Log(*daemon_b);
  EXPECT_EQ(bed.Stop(*daemon_a), 0) << bed.Log(*daemon_a);
}

}  // namespace
}  // namespace quellith::testbed
