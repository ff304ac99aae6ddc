// Leader selection in a server's cycle: one table over the reported leader,
// the member list and which heartbeats are silent, with fake probes and no
// real pause.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "pkg/networking/testing/stub_networking.h"
#include "util/log/log_capture.h"

namespace quellith::networking {
namespace {

using namespace testing;  // NOLINT
using ::testing::HasSubstr;

constexpr const char* kLeaderL = "127.0.0.31";  // the local server
constexpr const char* kLeaderA = "127.0.0.32";
constexpr const char* kLeaderB = "127.0.0.33";
constexpr const char* kLeaderE = "127.0.0.34";  // an end-side node
constexpr const char* kX = "127.0.0.35";        // a member without a node type

// The four probes of a healthy member, in the order they are asked.
std::vector<std::string> AllFour(const std::string& ip) {
  return {ip + ":apiserver", ip + ":networking", ip + ":agent", ip + ":scheduler"};
}

std::vector<std::string> Concat(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

struct LeaderCase {
  std::string name;
  std::vector<Row> listed;  // the local member table
  std::string reported;     // the leader the local API server names, "" for none
  // The leader the other members' API servers name; none: `reported`.
  std::optional<std::string> peers_report;
  std::set<std::string> silent;
  std::string leader;  // the chosen leader, "" for none
  bool is_leader = false;
  std::vector<std::string> probes;  // every probe, in order
  int pauses = 0;
  std::string logged;  // a line the cycle must log
};

TEST(NetworkingLeaderSelection, Table) {
  const std::string leader_silent_text =
      "Networking old leader not healthz, it will select a new leader.";
  const std::vector<LeaderCase> cases = {
      {.name = "no reported leader: no test, no pause, the first server in order",
       .listed = {{kLeaderA}, {kLeaderL}},
       .leader = kLeaderA,
       .probes = AllFour(kLeaderA),
       .logged = "Networking not need to sync, local node=127.0.0.31 not a leader."},
      {.name = "no reported leader, the local node first and healthy: it leads and syncs",
       .listed = {{kLeaderL}, {kLeaderA}},
       .leader = kLeaderL,
       .is_leader = true,
       .probes = Concat({AllFour(kLeaderL), {std::string(kLeaderA) + ":all"}}),
       .logged = "Networking leader begin sync data..."},
      {.name = "the local node reported and healthy",
       .listed = {{kLeaderA}, {kLeaderL}},
       .reported = kLeaderL,
       .leader = kLeaderL,
       .is_leader = true,
       .probes = Concat({AllFour(kLeaderL), {std::string(kLeaderA) + ":all"}}),
       .logged = "Networking leader not change, local node=127.0.0.31, leader=127.0.0.31"},
      {.name = "another node reported and healthy: it stays",
       .listed = {{kLeaderL}, {kLeaderA}},
       .reported = kLeaderA,
       .leader = kLeaderA,
       .probes = AllFour(kLeaderA),
       .logged = "Networking not need to sync, local node=127.0.0.31 not a leader."},
      {.name = "another node reported and healthy names the local node back: the lower "
               "address leads",
       .listed = {{kLeaderA}, {kLeaderL}},
       .reported = kLeaderA,
       .peers_report = kLeaderL,
       .leader = kLeaderL,
       .is_leader = true,
       .probes = Concat({AllFour(kLeaderA), {std::string(kLeaderA) + ":all"}}),
       .logged = "Networking local node=127.0.0.31 and node=127.0.0.32 name each other, the "
                 "local node leads."},
      {.name = "another node reported and healthy but leading nobody's table: the walk passes "
               "it over",
       .listed = {{kLeaderA}, {kLeaderB}, {kLeaderL}},
       .reported = kLeaderA,
       .peers_report = "",
       .leader = kLeaderB,
       .probes = Concat({AllFour(kLeaderA), AllFour(kLeaderB)}),
       .logged = "Networking node=127.0.0.32 is named as leader here but does not lead itself"},
      {.name = "the reported leader silent on one port: a pause, then the walk passes it over",
       .listed = {{kLeaderA}, {kLeaderB}, {kLeaderL}},
       .reported = kLeaderA,
       .silent = {std::string(kLeaderA) + ":agent"},
       .leader = kLeaderB,
       .probes = Concat({{std::string(kLeaderA) + ":apiserver",
                          std::string(kLeaderA) + ":networking", std::string(kLeaderA) + ":agent"},
                         AllFour(kLeaderB)}),
       .pauses = 1,
       .logged = "Networking leader changed, local node=127.0.0.31, old leader=127.0.0.32, new "
                 "leader=127.0.0.33"},
      {.name = "the reported leader is the local node, silent on one port: passed over too",
       .listed = {{kLeaderL}, {kLeaderA}},
       .reported = kLeaderL,
       .silent = {std::string(kLeaderL) + ":scheduler"},
       .leader = kLeaderA,
       .probes = Concat({AllFour(kLeaderL), AllFour(kLeaderA)}),
       .pauses = 1,
       .logged = leader_silent_text},
      {.name = "the local server first but unhealthy: the cycle fails although a later one is "
               "healthy",
       .listed = {{kLeaderL}, {kLeaderA}},
       .silent = {std::string(kLeaderL) + ":networking"},
       .probes = {std::string(kLeaderL) + ":apiserver", std::string(kLeaderL) + ":networking"},
       .logged = "selcet local node=127.0.0.31 as a leader, but local node is not healthz, select "
                 "leader failed."},
      {.name = "end-side members are never chosen, nor asked",
       .listed = {{kLeaderE, "end-side"}, {kLeaderB}},
       .silent = {std::string(kLeaderB) + ":apiserver"},
       .probes = {std::string(kLeaderB) + ":apiserver"},
       .logged = "select leader failed, all nodes not suit to been a leader, please check nodes "
                 "alive or node_type it not server type."},
      {.name = "a member without a node type is passed over like an end-side one",
       .listed = {{kX, ""}, {kLeaderE, "end-side"}, {kLeaderL}},
       .leader = kLeaderL,
       .is_leader = true,
       .probes =
           Concat({AllFour(kLeaderL), {std::string(kX) + ":all", std::string(kLeaderE) + ":all"}}),
       .logged = "Networking leader changed, local node=127.0.0.31, old leader=, new "
                 "leader=127.0.0.31"},
      {.name = "an empty member table: the local node alone, leading when healthy",
       .listed = {},
       .leader = kLeaderL,
       .is_leader = true,
       .probes = AllFour(kLeaderL),
       .logged = "Networking sync success, all remote nodes sync update successfully."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StubNetworking stubs;
    ASSERT_TRUE(stubs.Start({kLeaderL, kLeaderA, kLeaderB, kLeaderE, kX}));
    stubs.SetNodes(kLeaderL, c.listed);
    stubs.SetLeader(kLeaderL, c.reported);
    for (const char* peer : {kLeaderA, kLeaderB})
      stubs.SetLeader(peer, c.peers_report.value_or(c.reported));
    stubs.silent = c.silent;
    auto daemon = stubs.Daemon(kLeaderL);
    log::LogCapture logs;
    daemon->Run();
    EXPECT_EQ(daemon->Leader, c.leader);
    EXPECT_EQ(daemon->IsLeader, c.is_leader);
    EXPECT_EQ(stubs.Probes(), c.probes);
    EXPECT_EQ(stubs.Pauses(), c.pauses);
    EXPECT_THAT(logs.Text(), HasSubstr(c.logged));
    if (c.reported.empty() || c.pauses > 0) {
      EXPECT_THAT(logs.Text(), HasSubstr(leader_silent_text));
    } else {
      EXPECT_THAT(logs.Text(), ::testing::Not(HasSubstr(leader_silent_text)));
    }
    if (c.listed.empty()) {
      EXPECT_EQ(daemon->LastVersion, 0);
      // The fresh local entry is pushed as the whole list.
      auto pushes = To(stubs.at(kLeaderL), "/networking/sync");
      ASSERT_EQ(pushes.size(), 1u);
      auto update = nlohmann::json::parse(pushes[0].body)["UpdateNodes"];
      ASSERT_EQ(update.size(), 1u);
      EXPECT_EQ(update[0]["ip"], kLeaderL);
      EXPECT_EQ(update[0]["status"], "Ready");
    }
    if (!c.is_leader) EXPECT_TRUE(To(stubs.at(kLeaderL), "/networking/sync").empty());
  }
}

// A node whose own table still names it as leader, but that did not lead in
// its previous cycle (its API server was down while B took over), follows
// B, which leads: B's own API server names B and lists the node. It takes
// the place back only when B stops leading, or after B has failed to push
// here for kMaxLeaderDeferrals cycles; a node that led in its previous
// cycle asks nobody.
TEST(NetworkingLeaderSelection, RecoveredLeaderFollowsTheNewOne) {
  StubNetworking stubs;
  ASSERT_TRUE(stubs.Start({kLeaderL, kLeaderA, kLeaderB}));
  stubs.SetNodes(kLeaderL, {{kLeaderL}, {kLeaderA}, {kLeaderB}});
  stubs.SetLeader(kLeaderL, kLeaderL);
  stubs.SetLeader(kLeaderA, kLeaderB);  // A's word alone is not taken
  stubs.SetLeader(kLeaderB, kLeaderB);
  stubs.SetNodes(kLeaderB, {{kLeaderB}, {kLeaderA}, {kLeaderL}});
  auto daemon = stubs.Daemon(kLeaderL);

  // Its API server down: the cycle ends early.
  stubs.at(kLeaderL).Reply(kApi + "/oauth/tokens", 200, ErrorEnvelope(-1, "connection refused"));
  daemon->Run();
  stubs.at(kLeaderL).Reply(
      kApi + "/oauth/tokens", 200,
      OkEnvelope(nlohmann::json(R"([{"userName":"admin","token":"T-127.0.0.31"}])").dump()));

  for (int cycle = 0; cycle < kMaxLeaderDeferrals; ++cycle) {
    SCOPED_TRACE(cycle);
    log::LogCapture logs;
    daemon->Run();
    EXPECT_EQ(daemon->Leader, kLeaderB);
    EXPECT_FALSE(daemon->IsLeader);
    EXPECT_THAT(logs.Text(), HasSubstr("Networking local node=127.0.0.31 gives way to "
                                       "node=127.0.0.33, which leads the networking."));
  }
  EXPECT_TRUE(To(stubs.at(kLeaderL), "/networking/sync").empty());
  EXPECT_TRUE(To(stubs.at(kLeaderB), "/networking/sync").empty());

  // B never pushed here: the node takes the place, and keeps it without
  // asking again.
  daemon->Run();
  EXPECT_TRUE(daemon->IsLeader);
  for (const auto& [ip, server] : stubs.servers()) server->ClearRequests();
  daemon->Run();
  EXPECT_TRUE(daemon->IsLeader);
  EXPECT_TRUE(To(stubs.at(kLeaderB), "/networking/leader").empty());
}

// A peer that names itself leader but does not list the node (it left for
// a networking of its own), or is silent, is not followed.
TEST(NetworkingLeaderSelection, PeerClaimsThatAreNotFollowed) {
  for (const bool lists_local : {false, true}) {
    SCOPED_TRACE(lists_local);
    StubNetworking stubs;
    ASSERT_TRUE(stubs.Start({kLeaderL, kLeaderB}));
    stubs.SetNodes(kLeaderL, {{kLeaderL}, {kLeaderB}});
    stubs.SetLeader(kLeaderL, kLeaderL);
    stubs.SetLeader(kLeaderB, kLeaderB);
    if (lists_local) {
      stubs.SetNodes(kLeaderB, {{kLeaderB}, {kLeaderL}});
      stubs.silent = {std::string(kLeaderB) + ":scheduler"};
    } else {
      stubs.SetNodes(kLeaderB, {{kLeaderB}});
    }
    auto daemon = stubs.Daemon(kLeaderL);
    daemon->Run();
    EXPECT_TRUE(daemon->IsLeader);
    EXPECT_EQ(daemon->Leader, kLeaderL);
  }
}

// A node that is not a server selects nothing and keeps what it had.
TEST(NetworkingLeaderSelection, NotAServer) {
  StubNetworking stubs;
  ASSERT_TRUE(stubs.Start({kLeaderE}));
  auto daemon = stubs.Daemon(kLeaderE, 100, "end-side");
  daemon->Nodes = {v1::NodeCommon{.Node = {.IP = kLeaderE, .NodeType = "end-side"}}};
  log::LogCapture logs;
  EXPECT_TRUE(daemon->SelectLeader().has_value());
  EXPECT_FALSE(daemon->IsLeader);
  EXPECT_EQ(daemon->Leader, "");
  EXPECT_TRUE(stubs.Probes().empty());
  EXPECT_THAT(logs.Text(), HasSubstr("Local node=127.0.0.34 is node_type=end-side, not need to "
                                     "select leader."));
}

// The cycle ends before any selection when the local token or list cannot be had.
TEST(NetworkingLeaderSelection, CycleEndsEarly) {
  StubNetworking stubs;
  ASSERT_TRUE(stubs.Start({kLeaderL}));
  stubs.at(kLeaderL).Reply(kApi + "/oauth/tokens", 200,
                           ErrorEnvelope(-1, "user name or password is wrong"));
  auto daemon = stubs.Daemon(kLeaderL);
  {
    log::LogCapture logs;
    EXPECT_FALSE(daemon->Run());  // failed: the loop pauses before the next
    EXPECT_THAT(logs.Text(), HasSubstr("Networking run failed, get admin tokens failed, "));
  }
  stubs.at(kLeaderL).Reply(
      kApi + "/oauth/tokens", 200,
      OkEnvelope(nlohmann::json(R"([{"userName":"admin","token":"T"}])").dump()));
  stubs.at(kLeaderL).Reply(kApi + "/networking/nodes", 200, ErrorEnvelope(-1, "disk I/O error"));
  {
    log::LogCapture logs;
    EXPECT_FALSE(daemon->Run());
    EXPECT_THAT(logs.Text(),
                HasSubstr("get networking nodes from local node=127.0.0.31 database failed, "));
  }
  EXPECT_TRUE(stubs.Probes().empty());
  EXPECT_TRUE(To(stubs.at(kLeaderL), "/networking/leader").empty());
}

}  // namespace
}  // namespace quellith::networking
