// Join and leave against stub API servers of peer nodes: what is decided,
// what is stored or forwarded, and what each peer receives, credentials
// above all.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "pkg/apiserver/handler/networking/networking_server.h"
#include "pkg/apiserver/handler/networking/stub_peer.h"
#include "pkg/apiserver/handler/networking/test_fixture.h"
#include "util/log/log_capture.h"
#include "util/result/result.h"

namespace quellith::networkingapi {
namespace {

using database::DBNetworkingAction;
using database::DBNetworkingNode;
using testing::AdminTokenOf;
using testing::All;
using ::testing::HasSubstr;
using testing::kLocalIP;
using testing::Member;
using ::testing::Not;
using testing::StubPeer;

const std::string kLocal = kLocalIP;
const std::string kA = "127.0.0.11";
const std::string kB = "127.0.0.12";
const std::string kC = "127.0.0.13";
const std::string kD = "127.0.0.14";

class MembershipTest : public testing::NetworkingStoreTest {
 protected:
  void SetUp() override {
    NetworkingStoreTest::SetUp();
    if (HasFatalFailure()) return;
    peers_ = std::make_unique<testing::StubPeers>(std::vector<std::string>{kLocal, kA, kB, kC, kD},
                                                  testing::kAdminPassword);
    ASSERT_TRUE(peers_->ok());
  }

  NetworkingApiServer Service() const {
    const int port = peers_->port();
    return NetworkingApiServer(PeerSettings{
        .env_file = env_file_,
        .api_port = port,
        .heartbeat = {.apiserver = port, .networking = port, .scheduler = port, .agent = port}});
  }

  // Every stub as it should serve for one case; requests recorded afresh.
  void Serve(const std::map<std::string, StubPeer::Behaviour>& behaviours) {
    for (auto& [host, peer] : peers_->all()) {
      auto found = behaviours.find(host);
      peer->Set(found != behaviours.end() ? found->second : StubPeer::Behaviour{});
      peer->ClearRequests();
    }
  }

  std::unique_ptr<testing::StubPeers> peers_;
};

std::vector<v1::Node> Nodes(std::vector<std::pair<std::string, std::string>> list) {
  std::vector<v1::Node> nodes;
  for (auto& [ip, type] : list) nodes.push_back(v1::Node{.IP = ip, .NodeType = type});
  return nodes;
}

// "OK <what the join did>" or "ERR <error>".
std::string Verdict(const Result<JoinDone>& result) {
  if (!result) return "ERR " + result.error();
  return *result == JoinDone::kAlreadyMembers ? "OK already members" : "OK joined";
}

// "OK left" or "ERR <error>".
std::string Verdict(const Outcome& result) { return result ? "OK left" : "ERR " + result.error(); }

// The stored node list of the one stored action, or "" when none is stored.
std::string StoredNodes(int kind) {
  auto rows = All<DBNetworkingAction>();
  if (rows.empty()) return "";
  EXPECT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Action, kind);
  return rows[0].Nodes.value_or("");
}

struct JoinCase {
  std::string name;
  std::string local_type = "server";
  std::vector<DBNetworkingNode> local_rows;
  std::map<std::string, StubPeer::Behaviour> peers;
  std::vector<v1::Node> posted;
  bool admin = true;
  std::string result;  // the message, or a part of the error
  bool fails = false;
  std::string stored;      // the stored add action's nodes ("" none)
  std::string forward_to;  // the node the join was forwarded to ("" none)
  std::string forward_body;
};

TEST_P(MembershipTest, JoinCases) {
  const auto alone_server = [](const std::string& ip) {
    return StubPeer::Behaviour{.members = {Member(ip, "server", 0)}};
  };
  const auto in_networking = [](const std::string& ip, const std::string& leader) {
    return StubPeer::Behaviour{.members = {Member(leader, "server", 0), Member(ip, "server", 1)}};
  };
  const std::vector<DBNetworkingNode> local_leader = {Member(kLocal, "server", 0)};
  const std::vector<DBNetworkingNode> local_alone_end_side = {
      Member(kLocal, "end-side", 0, "Running")};
  const std::string forwarded_a =
      R"([{"ip":"127.0.0.11","node_type":"server"},{"ip":"127.0.0.10","node_type":"end-side"}])";

  const std::vector<JoinCase> cases = {
      {.name = "every node a member already",
       .local_rows = {Member(kLocal, "server", 0), Member(kA, "server", 1)},
       .peers = {{kA, in_networking(kA, kLocal)}},
       .posted = Nodes({{kA, "server"}, {kA, "end-side"}}),
       .result = "already members"},
      {.name = "an empty node type is filled from the peer",
       .local_rows = local_leader,
       .peers = {{kA, alone_server(kA)}},
       .posted = Nodes({{kA, ""}}),
       .result = "joined",
       .stored = R"([{"ip":"127.0.0.11","node_type":"server"}])"},
      {.name = "a type that differs from the peer's",
       .local_rows = local_leader,
       .peers = {{kA, alone_server(kA)}},
       .posted = Nodes({{kA, "end-side"}}),
       .result = "check node's type failed, nodeIp=127.0.0.11 node_type input error, the "
                 "node_type=end-side entered by the user is inconsistent with the actual "
                 "node_type=server.",
       .fails = true},
      {.name = "a peer reporting a node type this system does not know",
       .local_rows = local_leader,
       .peers = {{kA, {.members = {Member(kA, "evil<x>", 0)}}}},
       .posted = Nodes({{kA, ""}}),
       .result = "check node's type failed, node=127.0.0.11 reported node_type=evil<x>, node "
                 "type must in [\"server\", \"end-side\"].",
       .fails = true},
      {.name = "a peer reporting an empty node type",
       .local_rows = local_leader,
       .peers = {{kA, {.members = {Member(kA, "", 0)}}}},
       .posted = Nodes({{kA, "server"}}),
       .result = "check node's type failed, node=127.0.0.11 reported node_type=, node type must "
                 "in [\"server\", \"end-side\"].",
       .fails = true},
      {.name = "a peer whose API server is not healthy",
       .local_rows = local_leader,
       .peers = {{kA, alone_server(kA)},
                 {kB, {.members = {Member(kB, "server", 0)}, .healthy = false}}},
       .posted = Nodes({{kA, "server"}, {kB, "server"}}),
       .result = "nodes=[127.0.0.12] apiserver not healthz.",
       .fails = true},
      {.name = "a local node with a leader stores the action",
       .local_rows = local_leader,
       .peers = {{kA, alone_server(kA)}, {kB, in_networking(kB, kC)}},
       .posted = Nodes({{kA, "server"}, {kB, "server"}, {kA, "server"}}),
       .admin = false,
       .result = "joined",
       .stored = R"([{"ip":"127.0.0.11","node_type":"server"},)"
                 R"({"ip":"127.0.0.12","node_type":"server"}])"},
      {.name = "an alone local node joins a peer's networking, as the administrator",
       .local_type = "end-side",
       .local_rows = local_alone_end_side,
       .peers = {{kA, in_networking(kA, kB)}},
       .posted = Nodes({{kA, "server"}}),
       .result = "joined",
       .forward_to = kA,
       .forward_body = forwarded_a},
      {.name = "an alone local node joins a peer's networking, as another user",
       .local_type = "end-side",
       .local_rows = local_alone_end_side,
       .peers = {{kA, in_networking(kA, kB)}},
       .posted = Nodes({{kA, "server"}}),
       .admin = false,
       .result = "joining another networking needs the administrator",
       .fails = true},
      {.name = "a leader that only a peer's answer names gets no password",
       .local_type = "end-side",
       .local_rows = local_alone_end_side,
       .peers = {{kA,
                  {.members = {Member(kA, "server", 0)},
                   .whole_listing = std::vector{Member(kC, "server", 0)}}},
                 {kC, alone_server(kC)}},
       .posted = Nodes({{kA, "server"}}),
       .result = "cannot join networking, the leader=127.0.0.13 named by the nodes' answers is "
                 "neither a node of this request nor a member of this node's networking, the "
                 "join is not sent there.",
       .fails = true},
      {.name = "a leader that the request names is taken",
       .local_type = "end-side",
       .local_rows = local_alone_end_side,
       .peers = {{kA, alone_server(kA)}},
       .posted = Nodes({{kA, "server"}}),
       .result = "joined",
       .forward_to = kA,
       .forward_body = forwarded_a},
      {.name = "two leaders",
       .local_type = "end-side",
       .local_rows = local_alone_end_side,
       .peers = {{kA, in_networking(kA, kB)}, {kC, in_networking(kC, kD)}},
       .posted = Nodes({{kA, "server"}, {kC, "server"}}),
       .result = "nodes=[127.0.0.11, 127.0.0.13] cannot join networking, because this nodes "
                 "already join other networking.",
       .fails = true},
      {.name = "no server at all",
       .local_type = "end-side",
       .local_rows = local_alone_end_side,
       .peers = {{kA, {.members = {Member(kA, "end-side", 0, "Running")}}}},
       .posted = Nodes({{kA, "end-side"}}),
       .result = "all nodes cannot create networking, because there are not have server type "
                 "node in all nodes.",
       .fails = true},
      {.name = "only this node would take the join",
       .local_rows = {Member(kLocal, "server", 0, "Running"), Member(kD, "server", 1)},
       .peers = {{kA, alone_server(kA)}},
       .posted = Nodes({{kA, "server"}}),
       .result = "no ready leader was found",
       .fails = true},
      {.name = "a peer in a leaderless networking is taken instead of this node",
       .local_rows = {Member(kLocal, "server", 0, "Running"), Member(kD, "server", 1)},
       .peers = {{kB, {.members = {Member(kC, "server", 0, "Running"), Member(kB, "server", 1)}}}},
       .posted = Nodes({{kB, "server"}}),
       .result = "joined",
       .forward_to = kB,
       .forward_body = R"([{"ip":"127.0.0.12","node_type":"server"},)"
                       R"({"ip":"127.0.0.10","node_type":"server"}])"},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(database::ClearAllTables());
    WriteEnv(kLocal, c.local_type);
    Store(c.local_rows);
    Serve(c.peers);

    auto joined = Service().AddAction(c.posted, "networking-controller", c.admin);
    if (c.fails) {
      EXPECT_THAT(Verdict(joined), HasSubstr("ERR "));
      EXPECT_THAT(Verdict(joined), HasSubstr(c.result));
    } else {
      EXPECT_EQ(Verdict(joined), "OK " + c.result);
    }
    EXPECT_EQ(StoredNodes(0), c.stored);
    if (!c.stored.empty()) {
      EXPECT_EQ(All<DBNetworkingAction>().at(0).CreatedBy, "networking-controller");
    }

    // What each peer received: the type checks and views without any
    // credential; the password only to the target of an administrator's
    // forwarded join, and its token only on that forward.
    for (auto& [host, peer] : peers_->all()) {
      SCOPED_TRACE(host);
      int adds = 0;
      for (const auto& request : peer->Requests()) {
        SCOPED_TRACE(request.method + " " + request.path + "?" + request.query);
        const bool token_fetch = request.path == testing::kTokensRoute;
        if (token_fetch || request.params.contains("password")) {
          EXPECT_TRUE(c.admin && host == c.forward_to);
          continue;
        }
        EXPECT_FALSE(request.params.contains("user-name"));
        if (request.path == testing::kAddRoute) {
          ++adds;
          EXPECT_EQ(host, c.forward_to);
          EXPECT_EQ(request.authorization, "Bearer " + AdminTokenOf(host));
          EXPECT_EQ(request.body, c.forward_body);
          EXPECT_EQ(request.query, "");  // no user is passed on
        } else {
          EXPECT_FALSE(request.has_authorization);
          EXPECT_NE(request.path, testing::kResetRoute);
        }
      }
      EXPECT_EQ(adds, host == c.forward_to ? 1 : 0);
    }
  }
}

TEST_P(MembershipTest, LeaveCases) {
  struct LeaveCase {
    std::string name;
    std::vector<DBNetworkingNode> local_rows;
    std::vector<v1::Node> posted;
    std::string result;
    bool fails = false;
    std::string stored;               // the stored delete action's nodes
    std::vector<std::string> resets;  // the nodes that received a reset
  };
  const std::vector<LeaveCase> cases = {
      {.name = "not a member",
       .local_rows = {Member(kLocal, "server", 0), Member(kB, "end-side", 1)},
       .posted = Nodes({{kB, "end-side"}, {kA, "server"}}),
       .result = "cannot delete node=127.0.0.11, node_type=server, because node not in "
                 "networking.",
       .fails = true},
      {.name = "a server remains",
       .local_rows = {Member(kLocal, "server", 0), Member(kA, "server", 1)},
       .posted = Nodes({{kA, ""}}),
       .result = "left",
       .stored = R"([{"ip":"127.0.0.11","node_type":"server"}])"},
      {.name = "an empty list",
       .local_rows = {Member(kLocal, "server", 0)},
       .posted = {},
       .result = "left"},
      {.name = "disband",
       .local_rows = {Member(kA, "server", 0), Member(kLocal, "end-side", 1, "Running"),
                      Member(kB, "end-side", 2, "Running")},
       .posted = Nodes({{kA, "server"}}),
       .result = "left",
       .resets = {kA, kLocal}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(database::ClearAllTables());
    Store(c.local_rows);
    Serve({{kA, {.members = {Member(kA, "server", 0)}}},
           {kB, {.members = {Member(kB, "end-side", 0)}, .token_fails = true}}});
    log::LogCapture logs;

    auto left = Service().DeleteAction(c.posted, "u1");
    if (c.fails) {
      EXPECT_EQ(Verdict(left), "ERR " + c.result);
    } else {
      EXPECT_EQ(Verdict(left), "OK " + c.result);
    }
    EXPECT_EQ(StoredNodes(1), c.stored);
    if (!c.stored.empty()) {
      EXPECT_EQ(All<DBNetworkingAction>().at(0).CreatedBy, "u1");
    }

    std::vector<std::string> resets;
    for (auto& [host, peer] : peers_->all()) {
      for (const auto& request : peer->Requests()) {
        EXPECT_FALSE(request.path != testing::kTokensRoute && request.params.contains("user-name"))
            << request.path;
        if (request.path != testing::kResetRoute) continue;
        resets.push_back(host);
        EXPECT_EQ(request.authorization, "Bearer " + AdminTokenOf(host));
        EXPECT_EQ(request.query, "");
      }
    }
    std::sort(resets.begin(), resets.end());
    std::vector<std::string> want = c.resets;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(resets, want);
    if (c.name == "disband") {
      // The member whose token could not be fetched is only logged.
      EXPECT_THAT(logs.Text(),
                  HasSubstr("Networking delete nodes and reset node=127.0.0.12 node_type=end-side "
                            "failed, get node=127.0.0.12 admin token failed, "));
      EXPECT_THAT(logs.Text(), Not(HasSubstr(testing::kAdminPassword)));
    }
  }
}

TEST_P(MembershipTest, PeerThatDoesNotAnswerStopsAtTheTypeCheck) {
  Store({Member(kLocal, "server", 0)});
  Serve({});
  const std::string silent = "127.0.0.15";  // nothing listens there
  auto joined = Service().AddAction(Nodes({{silent, "server"}}), std::nullopt, true);
  ASSERT_FALSE(joined);
  EXPECT_THAT(joined.error(), ::testing::StartsWith("check node's type failed, "));
  auto left = Service().DeleteAction(Nodes({{silent, "server"}}), std::nullopt);
  ASSERT_FALSE(left);
  EXPECT_THAT(left.error(), ::testing::StartsWith("check node's type failed, "));
  auto invalid = Service().AddAction(Nodes({{"10.0.0.300", "server"}}), std::nullopt, true);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error(), "check node's type failed, 10.0.0.300 is invalid ip address.");
}

TEST_P(MembershipTest, MoreThanTheBoundOfNodesIsRefusedBeforeAnyRequest) {
  Store({Member(kLocal, "server", 0)});
  Serve({});
  std::vector<v1::Node> many;
  for (int i = 0; i < 300; ++i) {
    // 256 distinct addresses (the stubs among them), then repeats.
    many.push_back(v1::Node{.IP = fmt::format("127.0.0.{}", 2 + i % 256), .NodeType = "server"});
  }
  many.push_back(v1::Node{.IP = "127.0.3.1", .NodeType = "server"});  // the 257th
  auto joined = Service().AddAction(many, std::nullopt, true);
  ASSERT_FALSE(joined);
  EXPECT_THAT(joined.error(), HasSubstr("257 nodes, at most 256"));
  auto left = Service().DeleteAction(many, std::nullopt);
  ASSERT_FALSE(left);
  EXPECT_THAT(left.error(), HasSubstr("257 nodes, at most 256"));
  for (auto& [host, peer] : peers_->all()) EXPECT_TRUE(peer->Requests().empty()) << host;
}

INSTANTIATE_TEST_SUITE_P(Stores, MembershipTest, dbtest::AllStores(), dbtest::StoreName);

}  // namespace
}  // namespace quellith::networkingapi
