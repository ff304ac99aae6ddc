// Leader failover: four servers form one networking led by A through real
// joins, a fifth, D, stands alone. A's programs are killed; right after, a
// user records on C the join of D and the removal of E. B, next in order,
// takes the lead, merges both, and resets E once.
//
// The agent and the scheduler are heartbeat doubles here: what the daemons
// test of them is their heartbeat.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "test/multinode/calls/bed_calls.h"
#include "test/multinode/testbed.h"

namespace quellith::testbed {
namespace {

using nlohmann::json;
using std::chrono::seconds;

constexpr const char* kCycleLine = "Networking controller running...";

class NetworkingFailoverBed : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    auto bed = TestBed::Create({{"a", "198.18.0.61"},
                                {"b", "198.18.0.62"},
                                {"c", "198.18.0.63"},
                                {"e", "198.18.0.64"},
                                {"d", "198.18.0.65"}});
    ASSERT_TRUE(bed.has_value()) << bed.error();
    bed_ = std::move(*bed);
    for (const char* node : {"a", "b", "c", "e", "d"}) {
      auto api = bed_->StartApiServer(node);
      ASSERT_TRUE(api.has_value()) << api.error();
      auto doubles =
          bed_->Run(node, {HEARTBEAT_DOUBLE_BINARY, Ip(node) + ":10202", Ip(node) + ":10203"});
      ASSERT_TRUE(doubles.has_value()) << doubles.error();
      processes_[node] = {*api, *doubles};
    }
  }

  std::string Ip(const std::string& node) const { return bed_->Ip(node); }

  void StartDaemon(const std::string& node) {
    auto daemon = bed_->Run(node, {NETWORKING_BINARY, "-i", Ip(node), "-t", "server", "-s", "1"});
    ASSERT_TRUE(daemon.has_value()) << daemon.error();
    daemons_[node] = *daemon;
  }

  int Cycles(const std::string& node) const {
    return Occurrences(bed_->Log(daemons_.at(node)), kCycleLine);
  }

  static bool WaitUntil(const std::function<bool()>& done, seconds wait = seconds(90)) {
    return testbed::WaitUntil(done, wait);
  }

  // Until B's daemon has ended `cycles` cycles started after this call (the
  // next one has begun).
  bool WaitForCyclesOfB(int cycles) {
    const int from = Cycles("b");
    return WaitUntil([&] { return Cycles("b") >= from + cycles + 1; });
  }

  std::string Leader(const std::string& node) {
    return Call(*bed_, node, node, {.path = "/networking/leader"}).data.value("ip", "");
  }

  // "ip order status" rows, with the bed names for the addresses.
  std::vector<std::string> MembersOf(const std::string& node) {
    std::vector<std::string> rows = Members(*bed_, node);
    for (auto& row : rows) {
      for (const char* name : {"a", "b", "c", "d", "e"}) {
        if (row.rfind(Ip(name) + " ", 0) == 0) row = name + row.substr(Ip(name).size());
      }
    }
    return rows;
  }

  std::string Daemons() const { return LogTails(*bed_, daemons_); }

  std::string Post(const std::string& node, const std::string& path, const std::string& query,
                   const std::string& body, const std::string& token) {
    const Reply reply =
        Call(*bed_, node, node,
             {.method = "POST", .path = path, .query = query, .body = body, .token = token});
    return reply.code == 0 ? "" : reply.message;
  }

  std::string OneNode(const std::string& node) const {
    return json::array({{{"ip", Ip(node)}, {"node_type", "server"}}}).dump();
  }

  std::unique_ptr<TestBed> bed_;
  std::map<std::string, std::vector<int>> processes_;
  std::map<std::string, int> daemons_;
};

TEST_F(NetworkingFailoverBed, NextServerTakesOverAndMergesWaitingActions) {
  // A alone, then B, C and E join it one after the other.
  StartDaemon("a");
  ASSERT_TRUE(WaitUntil([&] { return MembersOf("a") == std::vector<std::string>{"a 0 Ready"}; }))
      << Daemons();
  std::vector<std::string> formed = {"a 0 Ready"};
  for (const char* node : {"b", "c", "e"}) {
    // The user's start-up list of the node names A.
    ASSERT_EQ(Sync(*bed_, node, {{"a", "Ready"}}), "");
    StartDaemon(node);
    formed.push_back(std::string(node) + " " + std::to_string(formed.size()) + " Ready");
    ASSERT_TRUE(WaitUntil([&] { return MembersOf("a") == formed; })) << Daemons();
  }
  for (const char* node : {"b", "c", "e"}) {
    ASSERT_TRUE(WaitUntil([&] { return MembersOf(node) == formed; })) << node << Daemons();
  }
  StartDaemon("d");
  ASSERT_TRUE(WaitUntil([&] { return MembersOf("d") == std::vector<std::string>{"d 0 Ready"}; }))
      << Daemons();

  // All of A's programs are killed.
  bed_->Stop(daemons_.at("a"));
  for (int handle : processes_.at("a")) bed_->Stop(handle);
  const int b_at_kill = Cycles("b");

  // A user records on C the join of D and the removal of E; they wait there.
  const std::string token_c = AdminToken(*bed_, "c");
  ASSERT_EQ(Post("c", "/networking/nodes/add", "user=tester", OneNode("d"), token_c), "");
  ASSERT_EQ(Post("c", "/networking/nodes/delete", "user=tester", OneNode("e"), token_c), "");

  // By the end of the second cycle B starts after the kill, B and C name B.
  ASSERT_TRUE(WaitUntil([&] { return Cycles("b") >= b_at_kill + 3; })) << Daemons();
  EXPECT_EQ(Leader("b"), Ip("b")) << Daemons();
  EXPECT_EQ(Leader("c"), Ip("b")) << Daemons();

  // D joined, E removed, A last and failed, on every member; D follows B.
  const std::vector<std::string> after = {"b 0 Ready", "c 1 Ready", "d 2 Ready", "a 3 Failed"};
  for (const char* node : {"b", "c", "d"}) {
    EXPECT_TRUE(WaitUntil([&] { return MembersOf(node) == after; }))
        << node << ": " << ::testing::PrintToString(MembersOf(node)) << Daemons();
  }
  EXPECT_TRUE(WaitUntil([&] { return Leader("d") == Ip("b"); })) << Daemons();

  // E was reset: its own row alone. A marker made there afterwards survives
  // two more of B's cycles, which a second reset would have emptied.
  ASSERT_TRUE(WaitUntil([&] {
    const auto rows = MembersOf("e");
    return rows.size() == 1 && rows[0].rfind("e ", 0) == 0;
  })) << ::testing::PrintToString(MembersOf("e"))
      << Daemons();
  const std::string marker = json{{"userName", "marker"}, {"password", "marker-pass-1"}}.dump();
  ASSERT_EQ(Post("e", "/oauth/users/create", "", marker, ""), "");
  ASSERT_TRUE(WaitForCyclesOfB(2)) << Daemons();
  const Reply users =
      Call(*bed_, "e", "e", {.path = "/oauth/users", .token = AdminToken(*bed_, "e")});
  ASSERT_EQ(users.code, 0) << users.message;
  EXPECT_THAT(users.data.dump(), ::testing::HasSubstr("\"marker\"")) << Daemons();
  EXPECT_EQ(MembersOf("e").size(), 1u);

  for (const auto& [node, handle] : daemons_) {
    if (node == "a") continue;
    EXPECT_EQ(bed_->Stop(handle), 0) << node << "\n" << bed_->Log(handle);
    EXPECT_THAT(bed_->Log(handle), ::testing::Not(::testing::HasSubstr(bed_->AdminPassword())));
  }
}

}  // namespace
}  // namespace quellith::testbed
