// The networking routes through real HTTP on loopback: the production route
// table and middleware, the real handlers and networking service over a
// fresh store (SQLite and MySQL), real tokens. Peers of joins are stub API
// servers on loopback addresses.
#include "cmd/apiserver/app/router/networking/networking_router.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cmd/apiserver/app/router/router.h"
#include "cmd/apiserver/app/router/testing/http_call.h"
#include "cmd/apiserver/app/router/testing/seeded_store.h"
#include "pkg/api/v1/json.h"
#include "pkg/api/v1/testing/filled_row.h"
#include "pkg/apiserver/facade.h"
#include "pkg/apiserver/handler/networking/service.h"
#include "pkg/apiserver/handler/networking/stub_peer.h"
#include "pkg/apiserver/handler/networking/test_fixture.h"
#include "pkg/clientset/networking_client.h"
#include "util/httpserver/server.h"
#include "util/restful/envelope.h"

namespace quellith::router::networking {
namespace {

using database::DBNetworkingAction;
using database::DBNetworkingNode;
using networkingapi::testing::Action;
using networkingapi::testing::StoreAction;
using networkingapi::testing::All;
using networkingapi::testing::kLocalIP;
using networkingapi::testing::Member;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* kHost = "127.0.0.81";
// A peer that asks to join: a stub API server.
constexpr const char* kPeer = "127.0.0.82";

// What a route answered: the message on failure, else the data.
struct Reply {
  bool ok = false;
  std::string message;
  std::string data;  // the data's JSON text
  // The data decoded once more: the JSON text inside a JSON string.
  std::string Inner() const {
    auto text = v1::FromJson<std::string>(data);
    EXPECT_TRUE(text.has_value()) << data;
    return text.value_or("");
  }
};

class NetworkingRoutesTest : public networkingapi::testing::NetworkingStoreTest {
 protected:
  void SetUp() override {
    NetworkingStoreTest::SetUp();
    if (HasFatalFailure()) return;
    testing::SeedAccounts("bob-pass-7730");
    if (HasFatalFailure()) return;
    admin_ = "Bearer " + testing::TokenOf("admin");
    bob_ = "Bearer " + testing::TokenOf("bob");

    peers_ = std::make_unique<networkingapi::testing::StubPeers>(
        std::vector<std::string>{kPeer}, networkingapi::testing::kAdminPassword);
    ASSERT_TRUE(peers_->ok());
    const int port = peers_->port();
    apiserver::Settings settings{
        .networking = {
            .env_file = env_file_,
            .api_port = port,
            .heartbeat = {
                .apiserver = port, .networking = port, .scheduler = port, .agent = port}}};
    auto server = httpserver::Server::Start(
        SetRouter({}, RouterSettings{.api = apiserver::NewApiServer(settings)}),
        std::string(kHost) + ":0", "test-api");
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
  }

  void TearDown() override {
    if (server_) server_->Stop();
    NetworkingStoreTest::TearDown();
  }

  Reply Send(const std::string& method, const std::string& path, const std::string& query = "",
             const std::string& body = "", std::optional<std::string> authorization = {}) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (authorization) headers.emplace_back("Authorization", *authorization);
    const std::string target =
        "/duzed-quellith/api/networking" + path + (query.empty() ? "" : "?" + query);
    const auto reply = testing::Call(kHost, server_->port(), method, target, headers, body);
    EXPECT_EQ(reply.status, 200) << method << " " << target << ": " << reply.body;
    auto envelope = v1::FromJson<restful::HttpResponse>(reply.body);
    EXPECT_TRUE(envelope.has_value()) << reply.body;
    if (!envelope) return {};
    EXPECT_EQ(envelope->Success, envelope->Code == 0) << reply.body;
    EXPECT_EQ(envelope->Code == 0 ? 0 : -1, envelope->Code) << reply.body;
    return {envelope->Code == 0, envelope->Message, envelope->Data.text};
  }

  std::string admin_, bob_;
  std::unique_ptr<networkingapi::testing::StubPeers> peers_;
  std::unique_ptr<httpserver::Server> server_;
};

// The versions of the actions a reply lists.
std::vector<int64_t> Versions(const Reply& reply) {
  auto listing = v1::FromJson<networkingapi::ActionsAPIResponse>(reply.Inner());
  EXPECT_TRUE(listing.has_value());
  std::vector<int64_t> versions;
  if (!listing) return versions;
  EXPECT_EQ(listing->Nums, static_cast<int>(listing->List.size()));
  for (const auto& action : listing->List) versions.push_back(action.Version.value_or(-1));
  return versions;
}

TEST_P(NetworkingRoutesTest, ActionsQuery) {
  EXPECT_THAT(Send("GET", "/actions").message,
              StartsWith("NetWorking get action failed, error get action data from database "
                         "failed, "))
      << "an empty table has no newest action";
  for (int64_t version : {100, 200, 300}) ASSERT_TRUE(StoreAction(Action(0, version)));

  const std::string failed = "NetWorking get action failed, error ";
  struct Case {
    std::string query;
    std::vector<int64_t> versions;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", {300}},
      {"limit=2", {300, 200}},
      {"limit=-1", {300, 200, 100}},
      {"version=200&limit=5", {300, 200}},
      {"limit=1&limit=3", {300}},
      {"created_time=2000-01-01T00:00:00Z&limit=-1", {300, 200, 100}},
      {"limit=x",
       {},
       failed +
           "input param limit error, limit must int type, error=parsing \"x\": invalid syntax"},
      {"version=1.5",
       {},
       failed + "input param version error, version must int type, error=parsing \"1.5\": "
                "invalid syntax"},
      {"limit=2&foo=a&foo=b", {}, failed + "unsupport params foo=[a b]"},
      {"user-name=admin", {}, failed + "unsupport params user-name=[admin]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const Reply reply = Send("GET", "/actions", c.query);
    if (c.error.empty()) {
      ASSERT_TRUE(reply.ok) << reply.message;
      EXPECT_EQ(Versions(reply), c.versions);
    } else {
      EXPECT_FALSE(reply.ok);
      EXPECT_EQ(reply.message, c.error);
    }
  }
}

TEST_P(NetworkingRoutesTest, MemberQueryAndCodesLeftOut) {
  auto coded = [](DBNetworkingNode row) {
    row.VerificationCode = "vc4821";
    return row;
  };
  Store({coded(Member("127.0.0.91", "server", 0)),
         coded(Member("127.0.0.92", "server", 1, "Failed")),
         coded(Member("127.0.0.93", "end-side", 2, "Running")),
         coded(Member("127.0.0.94", "end-side", 3, std::nullopt))});
  const std::string failed = "NetWorking get nodes failed, error ";
  struct Case {
    std::string query;
    std::vector<std::string> ips;  // in the structured form unless bare
    std::string error;
    bool bare = false;
  };
  const std::vector<Case> cases = {
      {"", {"127.0.0.91", "127.0.0.92", "127.0.0.93", "127.0.0.94"}},
      {"user-name=admin", {"127.0.0.91", "127.0.0.92", "127.0.0.93", "127.0.0.94"}},
      {"ip=127.0.0.92", {"127.0.0.92"}},
      {"order=2", {"127.0.0.93"}},
      {"status=0", {"127.0.0.91"}},
      // Every state but "Ready"; a member without a state is in neither.
      {"status=1", {"127.0.0.92", "127.0.0.93"}},
      {"node_type=end-side", {"127.0.0.93", "127.0.0.94"}},
      {"node_type=server&status=1", {"127.0.0.92"}},
      {"structured-data=false", {"127.0.0.91", "127.0.0.92", "127.0.0.93", "127.0.0.94"}, "", true},
      {"structured-data=false&order=0", {"127.0.0.91"}, "", true},
      {"structured-data=true&order=0", {"127.0.0.91"}},
      {"ip=127.0.0.300",
       {},
       failed + "validation params ip error, 127.0.0.300 is invalid ip address."},
      {"order=first",
       {},
       failed + "input param order error, order must int type, error parsing \"first\": invalid "
                "syntax"},
      {"status=Ready",
       {},
       failed + "input param status error, status must int type [0, 1], error parsing \"Ready\": "
                "invalid syntax"},
      {"status=2",
       {},
       failed + "input param status error, status must int type [0, 1], error status=2 is "
                "neither 0 nor 1"},
      {"node_type=desktop",
       {},
       failed + "validation params node_type error, your input --node-type=desktop error, node "
                "type must in [\"server\", \"end-side\"], please check."},
      {"ip=127.0.0.91&verification_code=vc4821&verification_code=1",
       {},
       failed + "unsupport params verification_code=[vc4821 1]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const Reply reply = Send("GET", "/nodes", c.query);
    if (!c.error.empty()) {
      EXPECT_FALSE(reply.ok);
      EXPECT_EQ(reply.message, c.error);
      continue;
    }
    ASSERT_TRUE(reply.ok) << reply.message;
    std::vector<DBNetworkingNode> rows;
    if (c.bare) {
      ASSERT_EQ(reply.Inner().front(), '[');
      rows = v1::FromJson<std::vector<DBNetworkingNode>>(reply.Inner()).value();
    } else {
      auto listing = v1::FromJson<networkingapi::NodesAPIResponse>(reply.Inner());
      ASSERT_TRUE(listing.has_value()) << reply.Inner();
      EXPECT_EQ(listing->Nums, static_cast<int>(listing->List.size()));
      rows = listing->List;
    }
    std::vector<std::string> ips;
    for (const auto& row : rows) {
      ips.push_back(row.IP);
      EXPECT_EQ(row.VerificationCode, "") << row.IP;
    }
    EXPECT_EQ(ips, c.ips);
    // The key is still written, empty.
    EXPECT_THAT(reply.Inner(), Not(HasSubstr("vc4821")));
  }

  // The leader and the networking view leave the codes out as well; the
  // stored rows keep them.
  const Reply leader = Send("GET", "/leader");
  ASSERT_TRUE(leader.ok) << leader.message;
  EXPECT_THAT(leader.Inner(), HasSubstr(R"("ip":"127.0.0.91")"));
  EXPECT_THAT(leader.Inner(), HasSubstr(R"("verification_code":"")"));
  const Reply view = Send("GET", "");
  ASSERT_TRUE(view.ok) << view.message;
  EXPECT_THAT(view.data, HasSubstr(R"("nodeIp":"127.0.0.91")"));
  EXPECT_THAT(view.data, Not(HasSubstr("vc4821")));
  for (const auto& row : All<DBNetworkingNode>()) EXPECT_EQ(row.VerificationCode, "vc4821");
}

// The agent, the scheduler and the networking daemon read the members from
// this listing, through the networking client, into the row the store
// keeps: a member with every field of that one declaration set arrives as
// it is stored, but for the verification code, which no listing shows.
TEST_P(NetworkingRoutesTest, EveryMemberColumnReachesTheListingReaders) {
  auto full = v1::testing::Full<DBNetworkingNode>();
  full.IP = "127.0.0.95";
  full.NodeType = "server";
  full.Model.DeletedAt.reset();  // members are never stored deleted
  Store({full});
  auto stored = All<DBNetworkingNode>();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].HostName, full.HostName);
  EXPECT_EQ(stored[0].LastVersion, full.LastVersion);
  DBNetworkingNode shown = stored[0];
  shown.VerificationCode.clear();

  const clientset::NetworkingClient client{
      .address = kHost, .port = server_->port(), .apiPath = "duzed-quellith/api/networking"};
  auto read = client.GetNodes<v1::DBNetworkingNode>();
  ASSERT_TRUE(read.has_value()) << read.error();
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ(read->front(), shown);
}

TEST_P(NetworkingRoutesTest, EmptyMemberTable) {
  const Reply view = Send("GET", "");
  ASSERT_TRUE(view.ok) << view.message;
  EXPECT_EQ(view.data, "") << "data is null, which reads as no value";
  const Reply leader = Send("GET", "/leader");
  EXPECT_FALSE(leader.ok);
  EXPECT_THAT(leader.message, StartsWith("NetWorking get leader failed, error "));
  const Reply listing = Send("GET", "/nodes");
  ASSERT_TRUE(listing.ok);
  EXPECT_EQ(listing.Inner(), R"({"numbers":0,"list":[]})");
}

TEST_P(NetworkingRoutesTest, ClearParameterTexts) {
  Store({Member(kLocalIP, "server", 0)});
  ASSERT_TRUE(StoreAction(Action(0, 100)));
  const std::string need_resource =
      "NetWorking exec clear api failed, please input parma \"resource=xxx\" if your want to "
      "delete which resource, resource's value can been in [all,nodes,actions]";
  const std::string need_force =
      "NetWorking exec clear api failed, if you want to delete data, please input parma "
      "\"force-delete=true\".";
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"", need_resource},
      {"force-delete=true", need_resource},
      {"resource=jobs&force-delete=true", need_resource},
      {"resource=&force-delete=true", need_resource},
      {"resource=nodes", need_force},
      {"resource=nodes&force-delete=false", need_force},
      {"resource=all&force-delete=TRUE", need_force},
      {"resource=actions&force-delete=", need_force},
  };
  for (const auto& [query, text] : refused) {
    SCOPED_TRACE(query);
    const Reply reply = Send("POST", "/clear", query, "", admin_);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.message, text);
    EXPECT_EQ(All<DBNetworkingNode>().size(), 1u);
    EXPECT_EQ(All<DBNetworkingAction>().size(), 1u);
  }
  // Only the administrator, never a mark in the query.
  EXPECT_FALSE(Send("POST", "/clear", "resource=all&force-delete=true&user-name=admin").ok);
  EXPECT_FALSE(Send("POST", "/clear", "resource=all&force-delete=true", "", bob_).ok);
  EXPECT_EQ(All<DBNetworkingNode>().size(), 1u);

  const Reply nodes = Send("POST", "/clear", "resource=nodes&force-delete=true", "", admin_);
  ASSERT_TRUE(nodes.ok) << nodes.message;
  EXPECT_EQ(nodes.Inner(), "networking clear networking data success from database.");
  EXPECT_TRUE(All<DBNetworkingNode>().empty());
  EXPECT_EQ(All<DBNetworkingAction>().size(), 1u);
}

TEST_P(NetworkingRoutesTest, JoinRecordsTheActingUser) {
  // This node leads its own networking; the peer is alone and healthy.
  Store({Member(kLocalIP, "server", 0)});
  (*peers_)[kPeer].Set({.members = {Member(kPeer, "server", 0)}});
  const std::string body = std::string(R"([{"ip":")") + kPeer + R"(","node_type":"server"}])";
  struct Case {
    std::string query;
    std::optional<std::string> created_by;
  };
  const std::vector<Case> cases = {{"user=alice", "alice"},
                                   {"user=", ""},
                                   {"", std::nullopt},
                                   {"user=carol&user=dave", "carol"}};
  // A user's token changes no membership; the administrator records the
  // join for the user the query names.
  EXPECT_FALSE(Send("POST", "/nodes/add", "user=alice", body, bob_).ok);
  EXPECT_TRUE(All<DBNetworkingAction>().empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    ASSERT_TRUE(database::NetworkingActions().ClearTable());
    const Reply reply = Send("POST", "/nodes/add", c.query, body, admin_);
    ASSERT_TRUE(reply.ok) << reply.message;
    EXPECT_EQ(reply.Inner(), "Add networking action/nodes to database success.");
    const auto actions = All<DBNetworkingAction>();
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].Action, 0);
    EXPECT_EQ(actions[0].CreatedBy, c.created_by);
    EXPECT_EQ(actions[0].Nodes, body);
  }
}

TEST_P(NetworkingRoutesTest, PostedNodeListsAreCheckedBeforeTheService) {
  Store({Member(kLocalIP, "server", 0)});
  std::string many = "[";
  for (int i = 0; i < 257; ++i) {
    many += (i ? "," : "") + std::string(R"({"ip":"127.0.0.82","node_type":"server"})");
  }
  many += "]";
  struct Case {
    std::string path, body, error;
  };
  const std::vector<Case> cases = {
      {"/nodes/add", R"({"ip":"127.0.0.82"})", "NetWorking add nodes failed, error "},
      {"/nodes/add", "", "NetWorking add nodes failed, error "},
      {"/nodes/add", many,
       "NetWorking add nodes failed, error too many nodes in one request: 257 nodes, at most 256 "
       "are accepted."},
      {"/nodes/delete", "[{", "NetWorking delete nodes failed, error "},
      {"/nodes/delete", many,
       "NetWorking delete nodes failed, error too many nodes in one request: 257 nodes, at most "
       "256 are accepted."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body.substr(0, 40));
    const Reply reply = Send("POST", c.path, "", c.body, admin_);
    EXPECT_FALSE(reply.ok);
    EXPECT_THAT(reply.message, StartsWith(c.error));
  }
  EXPECT_TRUE((*peers_)[kPeer].Requests().empty());
  EXPECT_TRUE(All<DBNetworkingAction>().empty());
  // An empty list reaches the service, which has nothing to do.
  EXPECT_EQ(Send("POST", "/nodes/add", "", "[]", admin_).Inner(),
            "All nodes already join networking, not need to join again.");
  EXPECT_EQ(Send("POST", "/nodes/delete", "", "[]", admin_).Inner(),
            "Delete networking action from database success.");
}

TEST_P(NetworkingRoutesTest, ContinuousRanges) {
  Store({Member(kLocalIP, "server", 0)});
  struct Case {
    std::string path, query;
    bool ok;
    std::string text;  // the data on success, else the message
  };
  const std::string add_failed = "NetWorking add continuous nodes failed, error ";
  const std::string delete_failed = "NetWorking delete continuous nodes failed, error ";
  const std::vector<Case> cases = {
      {"/nodes/add-continuous-nodes", "node-ip=127.0.0.82&node-num=0", true,
       "All nodes already join networking, not need to join again."},
      {"/nodes/delete-continuous-nodes", "node-ip=127.0.0.82&node-num=0", true,
       "Delete networking action from database success."},
      {"/nodes/add-continuous-nodes", "node-ip=127.0.0.82&node-num=257", false,
       add_failed + "input params node-num=257 out of range, please input int in [0, 256]."},
      {"/nodes/delete-continuous-nodes", "node-ip=127.0.0.82&node-num=-1", false,
       delete_failed + "input params node-num=-1 out of range, please input int in [0, 256]."},
      {"/nodes/add-continuous-nodes", "node-num=2", false,
       add_failed + "please input params node-ip, which node will been start add to networking."},
      {"/nodes/add-continuous-nodes", "node-ip=127.0.0.82&node-num=2x", false,
       add_failed + "input params node-num type failed, please input int, parsing \"2x\": invalid "
                    "syntax"},
      {"/nodes/delete-continuous-nodes", "node-ip=127.0.0.82&subnet-mask=255.255.255.255", false,
       delete_failed + "subnet mask 255.255.255.255 leaves fewer than two host addresses, every "
                       "address is a network or broadcast address"},
      {"/nodes/add-continuous-nodes", "node-ip=::1", false, add_failed + "invalid IP address: ::1"},
      {"/nodes/add-continuous-nodes", "node-ip=127.0.0.82&node-type=desktop", false,
       add_failed + "your input --node-type=desktop error, node type must in [\"server\", "
                    "\"end-side\"], please check."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + "?" + c.query);
    const Reply reply = Send("POST", c.path, c.query, "", admin_);
    EXPECT_EQ(reply.ok, c.ok);
    EXPECT_EQ(c.ok ? reply.Inner() : reply.message, c.text);
  }
  EXPECT_TRUE((*peers_)[kPeer].Requests().empty());
  EXPECT_TRUE(All<DBNetworkingAction>().empty());

  // A run of one: the peer is asked and the join recorded with the user.
  (*peers_)[kPeer].Set({.members = {Member(kPeer, "server", 0)}});
  const Reply joined = Send("POST", "/nodes/add-continuous-nodes",
                            "node-ip=127.0.0.82&node-type=&user=erin", "", admin_);
  ASSERT_TRUE(joined.ok) << joined.message;
  const auto actions = All<DBNetworkingAction>();
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].Nodes, R"([{"ip":"127.0.0.82","node_type":"server"}])");
  EXPECT_EQ(actions[0].CreatedBy, "erin");
}

TEST_P(NetworkingRoutesTest, SyncAndReset) {
  Store({Member("127.0.0.95", "server", 5)});
  const std::string body =
      R"({"UpdateNodes":[{"ip":"127.0.0.91","node_type":"server","host_name":"a","status":"Ready"},)"
      R"({"ip":"127.0.0.92","node_type":"end-side","host_name":"b","verification_code":"0042"}],)"
      R"("DeleteNodes":null,)"
      R"("SyncActions":[{"id":7,"action":1,"version":500,"nodes":"[]","created_by":"leader"}]})";
  const std::string failed = "NetWorking sync networking nodes failed, error ";
  EXPECT_EQ(Send("POST", "/sync", "", "", admin_).message, failed + "need sync data is nil");
  EXPECT_EQ(Send("POST", "/sync", "", "null", admin_).message, failed + "need sync data is nil");
  EXPECT_THAT(Send("POST", "/sync", "", R"({"UpdateNodes":5})", admin_).message,
              StartsWith(failed));
  EXPECT_FALSE(Send("POST", "/sync", "user-name=admin", body).ok);
  EXPECT_FALSE(Send("POST", "/sync", "", body, bob_).ok);
  ASSERT_EQ(All<DBNetworkingNode>().size(), 1u);

  const Reply synced = Send("POST", "/sync", "", body, admin_);
  ASSERT_TRUE(synced.ok) << synced.message;
  EXPECT_EQ(synced.Inner(), "sync networking all nodes and actions success...");
  const auto members = All<DBNetworkingNode>();
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0].IP, "127.0.0.91");
  EXPECT_EQ(members[0].RelativeOrder, 0);
  EXPECT_EQ(members[1].IP, "127.0.0.92");
  EXPECT_EQ(members[1].RelativeOrder, 1);
  EXPECT_EQ(members[1].VerificationCode, "0042");
  const auto actions = All<DBNetworkingAction>();
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].Version, 500);
  EXPECT_EQ(actions[0].CreatedBy, "leader");

  EXPECT_FALSE(Send("POST", "/reset", "user-name=admin").ok);
  EXPECT_EQ(All<DBNetworkingNode>().size(), 2u);
  const Reply reset = Send("POST", "/reset", "", "", admin_);
  ASSERT_TRUE(reset.ok) << reset.message;
  EXPECT_EQ(reset.Inner(), "Reset networking info success.");
  const auto fresh = All<DBNetworkingNode>();
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(fresh[0].IP, kLocalIP);
  EXPECT_TRUE(All<DBNetworkingAction>().empty());
}

INSTANTIATE_TEST_SUITE_P(Stores, NetworkingRoutesTest, dbtest::AllStores(), dbtest::StoreName);

}  // namespace
}  // namespace quellith::router::networking
