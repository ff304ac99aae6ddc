// Joins, leaves and the disband of a networking through the networking
// routes of three real API servers, each in a network namespace of its own:
// A and B form one networking led by A, C is alone and leads nothing. Every
// request is made from inside a node's namespace.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "test/multinode/calls/bed_calls.h"
#include "test/multinode/testbed.h"

namespace quellith::testbed {
namespace {

using nlohmann::json;

const std::string kNoToken =
    "Token interceptor: authorization is nil, please input token, http "
    "header\"Authorization: Bearer <token>\".";
constexpr const char* kUser = "operator1";
constexpr const char* kUserPassword = "operator-pass-3318";

class NetworkingBedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    auto bed = TestBed::Create({{"a", "198.18.0.11"}, {"b", "198.18.0.12"}, {"c", "198.18.0.13"}});
    ASSERT_TRUE(bed.has_value()) << bed.error();
    bed_ = std::move(*bed);
    for (const char* node : {"a", "b", "c"}) {
      auto started = bed_->StartApiServer(node);
      ASSERT_TRUE(started.has_value()) << started.error();
    }
  }

  std::string Ip(const char* node) const { return bed_->Ip(node); }

  // Sends the request from inside node `from` to the API server at `to`.
  Reply Send(const char* from, const char* to, const std::string& method, const std::string& path,
             const std::string& query = "", const std::string& body = "",
             const std::string& token = "") {
    return Call(*bed_, from, to,
                {.method = method, .path = path, .query = query, .body = body, .token = token});
  }
  std::string AdminToken(const char* node) { return testbed::AdminToken(*bed_, node); }
  std::vector<std::string> Members(const char* node) { return testbed::Members(*bed_, node); }
  std::vector<std::string> Actions(const char* node) { return testbed::Actions(*bed_, node); }
  std::string SyncBody(const std::vector<std::pair<std::string, std::string>>& members) {
    return testbed::SyncBody(*bed_, members);
  }

  std::string Node(const char* node) const {
    return json::array({{{"ip", Ip(node)}, {"node_type", "server"}}}).dump();
  }

  std::unique_ptr<TestBed> bed_;
};

TEST_F(NetworkingBedTest, JoinForwardLeaveAndDisband) {
  // A user of A, made while A is still alone.
  const std::string form = json{{"userName", kUser}, {"password", kUserPassword}}.dump();
  Reply made = Send("a", "a", "POST", "/oauth/users/create", "", form);
  if (made.message.rfind("status 404", 0) == 0) {
    GTEST_SKIP() << "this build does not serve the account routes the joins need";
  }
  ASSERT_EQ(made.code, 0) << made.message;
  made = Send("a", "a", "POST", "/oauth/tokens/create", "", form);
  ASSERT_EQ(made.code, 0) << made.message;
  const Reply listed =
      Send("a", "a", "GET", "/oauth/tokens",
           std::string("sync=true&user-name=") + kUser + "&password=" + kUserPassword);
  ASSERT_EQ(listed.code, 0) << listed.message;
  ASSERT_TRUE(listed.data.is_array() && !listed.data.empty()) << listed.data.dump();
  const std::string user_token = listed.data[0].value("token", "");
  ASSERT_FALSE(user_token.empty());

  const std::string admin_a = AdminToken("a"), admin_b = AdminToken("b"), admin_c = AdminToken("c");
  ASSERT_FALSE(admin_a.empty() || admin_b.empty() || admin_c.empty());

  // Member lists pushed as the leader's networking daemon pushes them.
  const std::string ab = SyncBody({{"a", "Ready"}, {"b", "Ready"}});
  for (auto [node, token] : {std::pair{"a", admin_a}, std::pair{"b", admin_b}}) {
    const Reply synced = Send(node, node, "POST", "/networking/sync", "", ab, token);
    ASSERT_EQ(synced.code, 0) << node << ": " << synced.message;
  }
  ASSERT_EQ(
      Send("c", "c", "POST", "/networking/sync", "", SyncBody({{"c", "Running"}}), admin_c).code,
      0);
  const std::vector<std::string> members_ab = {Ip("a") + " 0 Ready", Ip("b") + " 1 Ready"};
  const std::vector<std::string> members_c = {Ip("c") + " 0 Running"};
  ASSERT_EQ(Members("a"), members_ab);
  ASSERT_EQ(Members("b"), members_ab);
  ASSERT_EQ(Members("c"), members_c);

  // A query mark grants nothing: sync, clear and reset refuse it on every
  // node, from the node itself as from another one, and change nothing.
  for (const char* node : {"a", "b", "c"}) {
    for (const char* from : {node, "a"}) {
      SCOPED_TRACE(std::string(from) + " -> " + node);
      EXPECT_EQ(Send(from, node, "POST", "/networking/reset", "user-name=admin").message, kNoToken);
      EXPECT_EQ(Send(from, node, "POST", "/networking/clear",
                     "resource=all&force-delete=true&user-name=admin")
                    .message,
                kNoToken);
      EXPECT_EQ(Send(from, node, "POST", "/networking/sync", "user-name=admin",
                     R"({"UpdateNodes":[],"DeleteNodes":null,"SyncActions":null})")
                    .message,
                kNoToken);
    }
  }
  EXPECT_EQ(Members("a"), members_ab);
  EXPECT_EQ(Members("b"), members_ab);
  EXPECT_EQ(Members("c"), members_c);
  EXPECT_TRUE(Actions("a").empty());

  // Registration is open, so a user's token changes no membership: a user
  // of A can neither add a node nor remove the servers (which would disband
  // the networking and reset every member).
  const std::string not_admin = std::string("Access4Admin interceptor: ") + kUser +
                                " cannot access this resources, only admin allow to use this api.";
  const std::string ab_nodes = json::array({{{"ip", Ip("a")}, {"node_type", "server"}},
                                            {{"ip", Ip("b")}, {"node_type", "server"}}})
                                   .dump();
  struct Refused {
    const char* path;
    std::string query, body;
  };
  const Refused refused[] = {
      {"/networking/nodes/add", "user=operator1", Node("c")},
      {"/networking/nodes/add-continuous-nodes", "node-ip=" + Ip("c"), ""},
      {"/networking/nodes/delete", "", ab_nodes},
      {"/networking/nodes/delete-continuous-nodes", "node-ip=" + Ip("a") + "&node-num=2", ""},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.path);
    EXPECT_EQ(Send("a", "a", "POST", r.path, r.query, r.body, user_token).message, not_admin);
  }
  EXPECT_EQ(Members("a"), members_ab);
  EXPECT_EQ(Members("b"), members_ab);
  EXPECT_TRUE(Actions("a").empty());

  // C joins, asked on A by A's administrator on behalf of a user: A knows
  // its leader and records the join with that user.
  Reply joined =
      Send("a", "a", "POST", "/networking/nodes/add", "user=operator1", Node("c"), admin_a);
  ASSERT_EQ(joined.code, 0) << joined.message;
  EXPECT_EQ(joined.data, "Add networking action/nodes to database success.");
  EXPECT_EQ(Actions("a"), std::vector<std::string>{"0 " + Ip("c") + " operator1"});

  // A joins, asked on C by C's administrator: C leads nothing, so the join
  // of A and C goes to A's networking with A's administrator token, and A
  // records C (A itself is a member already).
  joined = Send("c", "c", "POST", "/networking/nodes/add", "", Node("a"), admin_c);
  ASSERT_EQ(joined.code, 0) << joined.message;
  const std::vector<std::string> after_joins = {"0 " + Ip("c") + " -",
                                                "0 " + Ip("c") + " operator1"};
  EXPECT_EQ(Actions("a"), after_joins);
  EXPECT_TRUE(Actions("c").empty());
  EXPECT_EQ(Members("c"), members_c);

  // A node that leaves proves itself with the administrator token like any
  // other membership change: its own address proves the machine, never the
  // process, and a user's token proves only a registration.
  EXPECT_EQ(Send("b", "a", "POST", "/networking/nodes/delete", "", Node("a")).message, kNoToken);
  EXPECT_EQ(Send("b", "a", "POST", "/networking/nodes/delete", "", Node("b")).message, kNoToken);
  EXPECT_EQ(Send("b", "a", "POST", "/networking/nodes/delete", "", Node("b"), user_token).message,
            not_admin);
  EXPECT_EQ(Actions("a"), after_joins);
  const Reply left = Send("b", "a", "POST", "/networking/nodes/delete", "", Node("b"), admin_a);
  ASSERT_EQ(left.code, 0) << left.message;
  EXPECT_EQ(left.data, "Delete networking action from database success.");
  const auto actions = Actions("a");
  ASSERT_EQ(actions.size(), 3u);
  EXPECT_EQ(actions[0], "1 " + Ip("b") + " -");

  // Removing both servers disbands the networking: A and B are reset.
  const Reply disbanded = Send("a", "a", "POST", "/networking/nodes/delete", "", ab_nodes, admin_a);
  ASSERT_EQ(disbanded.code, 0) << disbanded.message;
  EXPECT_EQ(disbanded.data, "Delete networking action from database success.");
  for (auto [node, old_token] : {std::pair{"a", admin_a}, std::pair{"b", admin_b}}) {
    SCOPED_TRACE(node);
    EXPECT_EQ(Members(node), std::vector<std::string>{Ip(node) + " 0 Running"});
    EXPECT_TRUE(Actions(node).empty());
    // A fresh administrator account: a new signing secret, so the old
    // token no longer proves anything, and a new token for the password.
    const Reply stale = Send(node, node, "POST", "/networking/sync", "", ab, old_token);
    EXPECT_NE(stale.code, 0);
    EXPECT_EQ(stale.message.rfind("Token interceptor: ", 0), 0u) << stale.message;
    const std::string fresh = AdminToken(node);
    EXPECT_FALSE(fresh.empty());
    EXPECT_NE(fresh, old_token);
  }
  EXPECT_EQ(Members("c"), members_c);
  EXPECT_TRUE(Actions("c").empty());
}

}  // namespace
}  // namespace quellith::testbed
