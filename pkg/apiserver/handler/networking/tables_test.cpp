// The operations of the networking service on this node's tables: sync of
// the pushed member list and actions, the listings, the leader, the valid
// counts, the networking view, clear and reset.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "pkg/api/v1/json.h"
#include "pkg/apiserver/handler/networking/networking_server.h"
#include "pkg/apiserver/handler/networking/test_fixture.h"
#include "pkg/apiserver/handler/oauth/password.h"
#include "pkg/apiserver/handler/oauth/secret_server.h"
#include "pkg/apiserver/handler/oauth/token_server.h"
#include "pkg/apiserver/handler/oauth/user_server.h"
#include "pkg/clientset/testing/recording_server.h"
#include "pkg/database/oauth_secret/oauth_secret.h"
#include "pkg/database/oauth_token/oauth_token.h"
#include "pkg/database/oauth_user/oauth_user.h"
#include "util/common/heartbeat.h"

namespace quellith::networkingapi {
namespace {

using database::DBNetworkingAction;
using database::DBNetworkingNode;
using database::NetworkingNodes;
using testing::Action;
using testing::StoreAction;
using testing::All;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::Member;

using ServiceTest = testing::NetworkingStoreTest;

v1::NodeCommon Entry(std::string ip, std::string type) {
  v1::NodeCommon entry;
  entry.Node = v1::Node{.IP = std::move(ip), .NodeType = std::move(type)};
  entry.HostName = "host-" + entry.Node.IP;
  return entry;
}

std::vector<std::string> Keys(const std::vector<DBNetworkingNode>& rows) {
  std::vector<std::string> keys;
  for (const auto& row : rows) {
    keys.push_back(MemberKey(row.NodeType, row.IP) + "@" +
                   (row.RelativeOrder ? std::to_string(*row.RelativeOrder) : "-"));
  }
  return keys;
}

// (version, kind) of every stored action, in the order they were stored.
std::vector<std::pair<int64_t, int>> StoredActions() {
  auto rows = All<DBNetworkingAction>();
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.ID < b.ID; });
  std::vector<std::pair<int64_t, int>> out;
  for (const auto& row : rows) out.emplace_back(row.Version.value_or(-1), row.Action.value_or(-1));
  return out;
}

TEST_P(ServiceTest, SyncStoresNewActionsInVersionOrderAndDropsKnownVersions) {
  for (auto action : {Action(0, 100), Action(1, 200), Action(0, 300), Action(0, 10)}) {
    ASSERT_TRUE(StoreAction(action).has_value());
  }
  NetworkingSyncInfo info;
  // N = 3: the newest stored versions are 300, 200 and 100. 200 is dropped
  // although its kind differs; 10 is stored again (it is not among them).
  auto known = Action(0, 200);
  known.ID = 77;
  info.SyncActions = {Action(0, 400), known, Action(1, 10)};
  info.UpdateNodes = {Entry("10.0.0.1", "server")};
  auto done = NetworkingApiServer().Sync(info);
  ASSERT_TRUE(done) << done.error();
  EXPECT_THAT(StoredActions(), ElementsAre(std::pair{100, 0}, std::pair{200, 1}, std::pair{300, 0},
                                           std::pair{10, 0}, std::pair{10, 1}, std::pair{400, 0}));
  for (const auto& row : All<DBNetworkingAction>()) EXPECT_NE(row.ID, 77u);
}

TEST_P(ServiceTest, SyncRefusesAVersionlessActionBeforeWritingAnything) {
  NetworkingSyncInfo info;
  info.SyncActions = {Action(0, 500), Action(0, std::nullopt)};
  info.UpdateNodes = {Entry("10.0.0.1", "server")};
  auto done = NetworkingApiServer().Sync(info);
  ASSERT_FALSE(done);
  EXPECT_THAT(done.error(), HasSubstr("sync actions to database failed,"));
  EXPECT_THAT(done.error(), HasSubstr("has no version"));
  EXPECT_TRUE(All<DBNetworkingAction>().empty());
  EXPECT_TRUE(All<DBNetworkingNode>().empty());

  auto missing = NetworkingApiServer().Sync(std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "need sync data is nil");
}

TEST_P(ServiceTest, SyncWritesMembersInListOrderAndRemovesTheRest) {
  auto kept = Member("10.0.0.2", "end-side", 5, "Failed");
  kept.Ready = "1/4";
  kept.Reason = "agent unhealthz";
  kept.LastVersion = 7;
  Store({kept, Member("10.0.0.9", "server", 1), Member("10.0.0.3", "server", 2)});

  auto first = Entry("10.0.0.1", "server");
  first.Status = "Ready";
  first.Ready = "4/4";
  first.LastVersion = 42;
  first.LastAction = 0;
  first.User = "someone";
  auto second = Entry("10.0.0.2", "end-side");  // no status, no version: kept
  auto third = Entry("10.0.0.3", "server");     // also to delete: written, then removed
  NetworkingSyncInfo info;
  info.UpdateNodes = {first, second, third};
  info.DeleteNodes = {Entry("10.0.0.3", "server")};
  auto done = NetworkingApiServer().Sync(info);
  ASSERT_TRUE(done) << done.error();

  const auto rows = All<DBNetworkingNode>();
  EXPECT_THAT(Keys(rows), ElementsAre("server/10.0.0.1@0", "end-side/10.0.0.2@1"));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Status, "Ready");
  EXPECT_EQ(rows[0].Ready, "4/4");
  EXPECT_EQ(rows[0].LastVersion, 42);
  EXPECT_EQ(rows[1].Status, "Failed");  // absent: the stored status stays
  EXPECT_EQ(rows[1].LastVersion, 7);
  EXPECT_EQ(rows[1].Ready, "");  // always overwritten, also with the empty text
  EXPECT_EQ(rows[1].Reason, "");

  // An empty member list removes every member.
  ASSERT_TRUE(NetworkingApiServer().Sync(NetworkingSyncInfo{}).has_value());
  EXPECT_TRUE(All<DBNetworkingNode>().empty());
}

TEST_P(ServiceTest, ListingsLeaderAndValidCounts) {
  NetworkingApiServer service;
  auto empty = service.GetNodes({});
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->empty());

  Store({Member("10.0.0.1", "server", 0, "Running"), Member("10.0.0.2", "server", 1, "Ready"),
         Member("10.0.0.3", "end-side", 2, "Running"), Member("10.0.0.4", "server", 3, "Failed")});
  auto servers = service.GetNodes({{"node_type", "server"}});
  ASSERT_TRUE(servers) << servers.error();
  ASSERT_EQ(servers->size(), 3u);
  EXPECT_EQ(servers->front().IP, "10.0.0.1");
  // The route's shape key selects nothing.
  for (const db::CondValue& flag : {db::CondValue(std::string("false")), db::CondValue(false)}) {
    auto running = service.GetNodes({{"structured-data", flag}, {"status", "Running"}});
    ASSERT_TRUE(running) << running.error();
    EXPECT_EQ(running->size(), 2u);
  }

  // The order-0 server is not ready: there is no stored leader.
  auto none = service.GetLeader();
  ASSERT_FALSE(none);
  EXPECT_THAT(none.error(), HasSubstr("record not found"));
  auto leader = Member("10.0.0.1", "server", 0, "Ready");
  ASSERT_TRUE(NetworkingNodes().CreateOrUpdate(leader).has_value());
  auto found = service.GetLeader();
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->IP, "10.0.0.1");

  auto nums = service.GetValidNodeNums();
  ASSERT_TRUE(nums) << nums.error();
  EXPECT_EQ(nums->members, 3);  // "Ready" and "Running" alike, "Failed" not
  EXPECT_EQ(nums->servers, 2);

  ASSERT_TRUE(StoreAction(Action(0, 100, R"([{"ip":"10.0.0.5","node_type":"server"}])")));
  ASSERT_TRUE(StoreAction(Action(1, 200)));
  auto actions = service.GetAction({{"limit", int64_t{-1}}});
  ASSERT_TRUE(actions) << actions.error();
  ASSERT_EQ(actions->size(), 2u);
  EXPECT_EQ(actions->front().Version, 200);
  auto bad = service.GetAction({{"limit", std::vector<std::string>{"x"}}});
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error(), HasSubstr("get action data from database failed, "));
}

TEST_P(ServiceTest, NetworkingViewWithoutLeaderAndWithoutRows) {
  NetworkingApiServer service;
  auto none = service.GetNetworkingDetail();
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(none->has_value());

  Store({Member("10.0.0.1", "end-side", 0), Member("10.0.0.2", "server", 1),
         Member("10.0.0.3", "server", std::nullopt)});
  auto view = service.GetNetworkingDetail();
  ASSERT_TRUE(view && view->has_value());
  const v1::Networking& n = **view;
  EXPECT_EQ(n.TypeMeta.Kind, "Networking");
  EXPECT_FALSE(n.Status.Leader.has_value());
  ASSERT_EQ(n.Status.Nodes.size(), 2u);  // the unplaced row is neither listed nor counted
  EXPECT_EQ(n.Status.Nodes[0].NodeIP, "10.0.0.1");
  EXPECT_EQ(n.Status.Nodes[1].State, "Ready");
  EXPECT_EQ(n.Status.Total, 3);  // one more than listed, without a leader too
}

TEST_P(ServiceTest, NetworkingViewProbesTheDisplayedLeader) {
  const std::string ip = "127.0.0.21";
  std::vector<std::unique_ptr<httpserver::Server>> listeners;
  healthz::HeartbeatPorts ports;
  for (int* port : {&ports.apiserver, &ports.networking, &ports.agent}) {
    auto listener = util::StartHeartbeatServer(ip + ":0");
    ASSERT_TRUE(listener) << listener.error();
    *port = (*listener)->port();
    listeners.push_back(std::move(*listener));
  }
  {
    clientset::testing::RecordingServer closed(ip);
    ASSERT_TRUE(closed.ok());
    ports.scheduler = closed.port();
  }
  auto leader = Member(ip, "server", 0, "Failed");
  leader.Reason = "stale";
  leader.LastVersion = 1234;
  Store({leader, Member("10.0.0.2", "end-side", 1, "Running")});

  auto view = NetworkingApiServer(PeerSettings{.heartbeat = ports}).GetNetworkingDetail();
  ASSERT_TRUE(view && view->has_value());
  const v1::Networking& n = **view;
  EXPECT_EQ(n.ObjectMeta.ResourceVersion, 1234);
  ASSERT_TRUE(n.Status.Leader.has_value());
  EXPECT_EQ(n.Status.Leader->NodeIP, ip);
  EXPECT_EQ(n.Status.Leader->State, "Running");  // the live probe, not the stored "Failed"
  EXPECT_EQ(n.Status.Leader->Ready, "3/4");
  EXPECT_EQ(n.Status.Leader->Resaon, "scheduler unhealthz");
  ASSERT_EQ(n.Status.Nodes.size(), 1u);
  EXPECT_EQ(n.Status.Nodes[0].NodeIP, "10.0.0.2");
  EXPECT_EQ(n.Status.Total, 2);
}

TEST_P(ServiceTest, ClearEmptiesWhatTheWordNames) {
  struct Case {
    std::string word;
    bool members_left, actions_left, users_left;
  };
  const std::vector<Case> cases = {{"nodes", false, true, true},
                                   {"actions", true, false, true},
                                   {"all", false, false, false},
                                   {"bogus", true, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    Store({Member("10.0.0.1", "server", 0)});
    ASSERT_TRUE(StoreAction(Action(0, 100)));
    ASSERT_TRUE(oauth::UserAPIServer().Init());
    auto cleared = NetworkingApiServer().Clear(c.word);
    if (c.word == "bogus") {
      ASSERT_FALSE(cleared);
      EXPECT_EQ(cleared.error(), "Unknown resource type.");
    } else {
      ASSERT_TRUE(cleared) << cleared.error();
    }
    EXPECT_EQ(!All<DBNetworkingNode>().empty(), c.members_left);
    EXPECT_EQ(!All<DBNetworkingAction>().empty(), c.actions_left);
    EXPECT_EQ(!dbtest::MustGetRows(database::Users(), {}).empty(), c.users_left);
    ASSERT_TRUE(database::ClearAllTables());
  }
}

TEST_P(ServiceTest, ResetLeavesAFreshOneNodeNetworking) {
  for (auto step : {+[] { return oauth::SecretAPIServer().Init(); },
                    +[] { return oauth::UserAPIServer().Init(); },
                    +[] { return oauth::TokenAPIServer().Init(); }}) {
    ASSERT_TRUE(step());
  }
  const auto old_token = dbtest::MustGetRows(database::Tokens(), {}).at(0).Token;
  const auto old_secret = dbtest::MustGetRows(database::Secrets(), {}).at(0).Secret;
  ASSERT_TRUE(oauth::TokenAPIServer().Validate(old_token));
  Store({Member("10.0.0.1", "server", 0), Member("10.0.0.2", "server", 1)});
  ASSERT_TRUE(StoreAction(Action(0, 100)));

  auto done = NetworkingApiServer(PeerSettings{.env_file = env_file_}).Reset();
  ASSERT_TRUE(done) << done.error();

  const auto rows = All<DBNetworkingNode>();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].IP, testing::kLocalIP);
  EXPECT_EQ(rows[0].NodeType, "server");
  EXPECT_EQ(rows[0].Status, "Running");
  EXPECT_EQ(rows[0].Ready, "4/4");
  EXPECT_FALSE(rows[0].Reason.has_value());
  EXPECT_EQ(rows[0].RelativeOrder, 0);
  EXPECT_GT(rows[0].LastVersion.value_or(0), 0);
  EXPECT_THAT(rows[0].VerificationCode, ::testing::MatchesRegex("[0-9][0-9][0-9][0-9]"));
  EXPECT_TRUE(All<DBNetworkingAction>().empty());

  const auto secrets = dbtest::MustGetRows(database::Secrets(), {});
  ASSERT_EQ(secrets.size(), 1u);
  EXPECT_NE(secrets[0].Secret, old_secret);
  const auto users = dbtest::MustGetRows(database::Users(), {});
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].UserName, "admin");
  EXPECT_TRUE(
      oauth::CheckUserInfo(v1::UserForm{.UserName = "admin", .Password = testing::kAdminPassword})
          .has_value());
  const auto tokens = dbtest::MustGetRows(database::Tokens(), {});
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens[0].DurationTime, "0");
  EXPECT_EQ(oauth::TokenAPIServer().Validate(tokens[0].Token).value_or("refused"), "admin");
  EXPECT_FALSE(oauth::TokenAPIServer().Validate(old_token).has_value());
}

TEST_P(ServiceTest, ResetWithoutEnvFileEmptiesNothing) {
  Store({Member("10.0.0.1", "server", 0)});
  auto done = NetworkingApiServer(PeerSettings{.env_file = env_file_ + ".missing"}).Reset();
  ASSERT_FALSE(done);
  EXPECT_THAT(done.error(), HasSubstr("get node ip from share-quellith.env file failed"));
  EXPECT_EQ(All<DBNetworkingNode>().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Stores, ServiceTest, dbtest::AllStores(), dbtest::StoreName);

}  // namespace
}  // namespace quellith::networkingapi
