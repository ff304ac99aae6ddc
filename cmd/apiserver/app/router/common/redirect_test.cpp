// Forwarding to the leader, against a stub leader on loopback that records
// what it receives.
#include "cmd/apiserver/app/router/common/redirect.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cmd/apiserver/app/router/testing/stub_leader.h"
#include "pkg/api/v1/json.h"
#include "pkg/apiserver/facade.h"
#include "pkg/apiserver/handler/alert/email_server.h"
#include "pkg/apiserver/handler/oauth/secret_server.h"
#include "pkg/apiserver/handler/oauth/token_server.h"
#include "pkg/apiserver/handler/oauth/user_server.h"
#include "pkg/apiserver/handler/resources/actions_server.h"
#include "pkg/apiserver/handler/resources/devices_server.h"
#include "pkg/apiserver/handler/resources/jobs_server.h"
#include "pkg/apiserver/handler/resources/nodes_server.h"
#include "pkg/apiserver/handler/resources/tasks_server.h"
#include "pkg/apiserver/handler/triton/triton_server.h"
#include "pkg/database/networking_nodes/networking_nodes.h"
#include "util/httpserver/server.h"
#include "util/restful/envelope.h"
#include "util/restful/url.h"
#include "util/result/result.h"

namespace quellith::router::common {
namespace {

using ::testing::HasSubstr;

constexpr const char* kOwnIp = "127.0.0.61";
constexpr const char* kLeaderIp = "127.0.0.62";

// The networking service as far as forwarding reads it.
class FakeNetworking final : public networkingapi::NetworkingAPIInterface {
 public:
  std::string leader_ip = kLeaderIp;
  int members = 3;
  std::optional<std::string> leader_error, nums_error;

  Result<database::DBNetworkingNode> GetLeader() const override {
    if (leader_error) return std::unexpected(*leader_error);
    database::DBNetworkingNode row;
    row.IP = leader_ip;
    row.NodeType = "server";
    return row;
  }
  Result<networkingapi::ValidNodeNums> GetValidNodeNums() const override {
    if (nums_error) return std::unexpected(*nums_error);
    return networkingapi::ValidNodeNums{.members = members, .servers = members};
  }

  Result<networkingapi::JoinDone> AddAction(const std::vector<v1::Node>&,
                                            std::optional<std::string>, bool) const override {
    return std::unexpected(std::string("unused"));
  }
  Outcome Clear(std::string_view) const override { return Unused(); }
  Outcome DeleteAction(const std::vector<v1::Node>&, std::optional<std::string>) const override {
    return Unused();
  }
  Result<std::vector<database::DBNetworkingAction>> GetAction(
      const db::Conditions&) const override {
    return std::unexpected(std::string("unused"));
  }
  Result<std::optional<v1::Networking>> GetNetworkingDetail() const override {
    return std::unexpected(std::string("unused"));
  }
  Result<std::vector<database::DBNetworkingNode>> GetNodes(const db::Conditions&) const override {
    return std::unexpected(std::string("unused"));
  }
  Outcome Reset() const override { return Unused(); }
  Outcome Sync(const std::optional<networkingapi::NetworkingSyncInfo>&) const override {
    return Unused();
  }

 private:
  static Outcome Unused() { return std::unexpected(std::string("unused")); }
};

// The facade with the fake networking service; forwarding reads no other.
class FakeApi final : public apiserver::Interface {
 public:
  FakeNetworking networking;
  const alert::EmailAPIInterface& AlertAPI() const override { return emails_; }
  const resources::DevicesAPIInterface& DevicesAPI() const override { return devices_; }
  const resources::JobsAPIInterface& JobsAPI() const override { return jobs_; }
  const networkingapi::NetworkingAPIInterface& NetworkingAPI() const override { return networking; }
  const resources::NodesAPIInterface& NodesAPI() const override { return nodes_; }
  const resources::ResourceActionsAPIInterface& ResourceAction() const override { return actions_; }
  const oauth::SecretAPIInterface& SecretAPI() const override { return secrets_; }
  const resources::TasksAPIInterface& TasksAPI() const override { return tasks_; }
  const oauth::TokenAPIInterface& TokenAPI() const override { return tokens_; }
  const triton::TritonNodeAPIInterface& TritonNodeAPI() const override { return triton_; }
  const oauth::UserAPIInterface& UserAPI() const override { return users_; }

 private:
  alert::EmailAPIServer emails_;
  triton::TritonNodeAPIServer triton_;
  resources::DeviceAPIServer devices_;
  resources::JobsAPIServer jobs_;
  resources::NodesAPIServer nodes_;
  resources::ResourceActionAPIServer actions_;
  resources::TasksAPIServer tasks_;
  oauth::SecretAPIServer secrets_;
  oauth::TokenAPIServer tokens_;
  oauth::UserAPIServer users_;
};

// What the leader stub serves.
std::vector<std::string> LeaderPaths() {
  return {"/duzed-quellith/api/resources/jobs",
          "/duzed-quellith/api/resources/jobs/create",
          "/duzed-quellith/api/resources/jobs/delete",
          "/duzed-quellith/api/resources/jobs/update-status",
          "/duzed-quellith/api/resources/jobs/sync",
          "/duzed-quellith/api/resources/foo",
          "/duzed-quellith/api/oauth/users/create",
          "/duzed-quellith/api/oauth/users/update",
          "/duzed-quellith/api/oauth/secrets/delete",
          "/duzed-quellith/api/oauth/tokens",
          "/duzed-quellith/api/alert/emails",
          "/duzed-quellith/api/alert/emails/create-or-update",
          "/duzed-quellith/api/alert/emails/modify-fields",
          "/duzed-quellith/api/networking/networking/sync"};
}

class RedirectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(leader_.ok());
    dir_ = std::filesystem::temp_directory_path() /
           ("redirect-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    identity_.env_file = (dir_ / "node.env").string();
    std::ofstream(identity_.env_file) << "NODE_IP=" << kOwnIp << "\nNODE_TYPE=server\n";
    identity_.api_port = leader_.port();
    Aim("GET", "/duzed-quellith/api/resources/jobs");
    request_.peer_ip = "127.0.0.1";
  }

  // The request as the caller sent it.
  void Aim(std::string method, const std::string& target, std::string body = "") {
    request_.method = std::move(method);
    request_.target = target;
    request_.path = std::string(httpserver::TargetPath(target));
    request_.query = restful::ParseQuery(httpserver::TargetQuery(target));
    request_.body = std::move(body);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A context over request_ with the caller's token, unless none.
  RequestContext Context(std::optional<std::string> token = "tok-bob") {
    // The fixture owns the fake facade; the context only borrows it.
    RequestContext context(
        request_, response_,
        std::shared_ptr<const apiserver::Interface>(std::shared_ptr<void>(), &api_), identity_,
        executor_);
    if (token) context.Set(kTokenKey, *token);
    return context;
  }

  GetResult Get(const ConditionsParams& conditions, RequestContext context) {
    return GetObjectFuncByRedirect(context, conditions, "jobs",
                                   [this](const ConditionsParams& seen) -> GetResult {
                                     local_conditions_ = seen;
                                     return v1::RawJson{R"("local-data")"};
                                   });
  }
  PostResult Post(std::string_view action, const restful::Body& body, RequestContext context) {
    return PostObjectFuncByRedirect(
        context, "jobs", action, body,
        [](std::string_view done) -> PostResult { return "local " + std::string(done); });
  }

  router::testing::StubLeader leader_{kLeaderIp, LeaderPaths()};
  FakeApi api_;
  ServerIdentity identity_;
  executor::Executor executor_{1, "test-work"};
  httpserver::Request request_;
  httpserver::Response response_;
  std::filesystem::path dir_;
  ConditionsParams local_conditions_;
};

TEST_F(RedirectTest, GetDecisions) {
  struct Case {
    const char* what;
    ConditionsParams conditions;
    int members;
    std::string leader;
    bool forward;
  };
  const std::vector<Case> cases = {
      {"member of three", {{"name", {"a"}}}, 3, kLeaderIp, true},
      {"sync=true", {{"sync", {"true"}}}, 3, kLeaderIp, false},
      {"sync=false", {{"sync", {"false"}}}, 3, kLeaderIp, true},
      {"redirect=false", {{"redirect", {"false"}}}, 3, kLeaderIp, false},
      {"one usable member", {}, 1, kLeaderIp, false},
      {"on the leader", {}, 3, kOwnIp, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    api_.networking.members = c.members;
    api_.networking.leader_ip = c.leader;
    Aim("GET", "/duzed-quellith/api/resources/jobs?" + restful::EncodeQuery(c.conditions));
    auto result = Get(c.conditions, Context());
    ASSERT_TRUE(result) << result.error();
    const auto received = leader_.Take();
    if (!c.forward) {
      EXPECT_EQ(result->text, R"("local-data")");
      EXPECT_EQ(local_conditions_, c.conditions);
      EXPECT_TRUE(received.empty());
      continue;
    }
    EXPECT_EQ(result->text, R"("leader-data")");
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "GET");
    EXPECT_EQ(received[0].path, "/duzed-quellith/api/resources/jobs");
    EXPECT_EQ(received[0].query, c.conditions) << "the query as it came, no mark added";
    EXPECT_EQ(received[0].authorization, "Bearer tok-bob");
    EXPECT_EQ(received[0].forwarded, "true");
  }
}

TEST_F(RedirectTest, PostDecisions) {
  struct Case {
    const char* what;
    std::string action;
    restful::Body body;
    restful::QueryValues query;
    int members;
    std::string leader;
    bool forward;
  };
  const std::vector<Case> cases = {
      {"member of three", "Create", R"({"name":"j"})", {}, 3, kLeaderIp, true},
      {"query sync=true", "Create", R"({"name":"j"})", {{"sync", {"true"}}}, 3, kLeaderIp, false},
      {"query redirect=false", "Update", "{}", {{"redirect", {"false"}}}, 3, kLeaderIp, false},
      {"delete body sync true",
       "Delete",
       R"({"sync":["true"],"name":["j"]})",
       {},
       3,
       kLeaderIp,
       false},
      {"delete body sync begins with false",
       "Delete",
       R"({"sync":["false","true"]})",
       {},
       3,
       kLeaderIp,
       true},
      {"delete body sync empty", "Delete", R"({"sync":[]})", {}, 3, kLeaderIp, true},
      {"body sync counts only for delete",
       "Create",
       R"({"sync":["true"]})",
       {},
       3,
       kLeaderIp,
       true},
      {"one usable member", "Create", "{}", {}, 1, kLeaderIp, false},
      {"on the leader", "Delete", "{}", {}, 3, kOwnIp, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    api_.networking.members = c.members;
    api_.networking.leader_ip = c.leader;
    const std::string verb = c.action == "Create"   ? "create"
                             : c.action == "Delete" ? "delete"
                                                    : "update";
    Aim("POST",
        "/duzed-quellith/api/resources/jobs/" + verb +
            (c.query.empty() ? "" : "?" + restful::EncodeQuery(c.query)),
        *c.body);
    auto result = Post(c.action, c.body, Context());
    ASSERT_TRUE(result) << result.error();
    const auto received = leader_.Take();
    if (!c.forward) {
      EXPECT_EQ(*result, "local " + c.action);
      EXPECT_TRUE(received.empty());
      continue;
    }
    EXPECT_EQ(*result, "Redirect " + c.action + " jobs from leader success.");
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "POST");
    EXPECT_EQ(received[0].path, "/duzed-quellith/api/resources/jobs/" + verb);
    EXPECT_EQ(received[0].body, *c.body);
    EXPECT_TRUE(received[0].query.empty());
    EXPECT_EQ(received[0].authorization, "Bearer tok-bob");
    EXPECT_EQ(received[0].forwarded, "true");
  }
}

TEST_F(RedirectTest, AForwardedRequestIsNeverForwardedAgain) {
  request_.headers = {{std::string(kForwardedHeader), "true"}};
  auto got = Get({}, Context());
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error(), HasSubstr("redirect handler get jobs failed, "));
  EXPECT_THAT(got.error(), HasSubstr(kOwnIp));
  EXPECT_THAT(got.error(), HasSubstr(kLeaderIp));
  EXPECT_THAT(got.error(), HasSubstr("not forwarded again"));
  auto posted = Post("Create", "{}", Context());
  ASSERT_FALSE(posted);
  EXPECT_THAT(posted.error(), HasSubstr("redirect handler Create jobs failed, "));
  EXPECT_THAT(posted.error(), HasSubstr("not forwarded again"));
  EXPECT_TRUE(leader_.Take().empty());

  // On the leader a forwarded request is simply answered.
  api_.networking.leader_ip = kOwnIp;
  EXPECT_EQ(Get({}, Context()).value_or(v1::RawJson{}).text, R"("local-data")");
  EXPECT_EQ(Post("Create", "{}", Context()).value_or(""), "local Create");
}

TEST_F(RedirectTest, TheHostHeaderChangesNothing) {
  // Naming the leader's address does not make a member answer locally...
  request_.headers = {{"Host", std::string(kLeaderIp) + ":" + std::to_string(leader_.port())}};
  ASSERT_TRUE(Get({}, Context()));
  EXPECT_EQ(leader_.Take().size(), 1u);
  // ...and a leader reached through another of its names answers itself.
  api_.networking.leader_ip = kOwnIp;
  request_.headers = {{"Host", "127.0.0.1:18080"}};
  EXPECT_EQ(Get({}, Context()).value_or(v1::RawJson{}).text, R"("local-data")");
  request_.headers = {{"Host", "localhost"}};
  EXPECT_EQ(Get({}, Context()).value_or(v1::RawJson{}).text, R"("local-data")");
  EXPECT_TRUE(leader_.Take().empty());
}

TEST_F(RedirectTest, ACallerWithoutATokenIsForwardedWithoutOne) {
  ConditionsParams login = {{"user-name", {"bob"}}, {"password", {"pw-1"}}};
  Aim("GET", "/duzed-quellith/api/oauth/tokens?user-name=bob&password=pw-1");
  ASSERT_TRUE(Get(login, Context(std::nullopt)));
  auto received = leader_.Take();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_FALSE(received[0].authorization.has_value());
  EXPECT_EQ(received[0].query, login) << "the leader checks the password again";
  Aim("POST", "/duzed-quellith/api/oauth/users/create", "{}");
  ASSERT_TRUE(Post("Create", "{}", Context(std::nullopt)));
  received = leader_.Take();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_FALSE(received[0].authorization.has_value());
}

// Whatever the route, the leader gets the method, path, query and body as
// the caller sent them; a route's completed body replaces the body alone.
TEST_F(RedirectTest, ForwardsTheRequestAsItCame) {
  struct Case {
    std::string method, target, body;
    restful::Body completed;
    std::string path;  // what the leader sees
    restful::QueryValues query;
    std::string received_body;
  };
  const std::vector<Case> cases = {
      // Credentials travel in the header alone.
      {"GET",
       "/duzed-quellith/api/oauth/tokens?token=t&user_name=b&user-name=b&password=p",
       "",
       std::nullopt,
       "/duzed-quellith/api/oauth/tokens",
       {{"user_name", {"b"}}},
       ""},
      {"GET",
       "/duzed-quellith/api/oauth/tokens?name=a%20b&labels=x&labels=y",
       "",
       std::nullopt,
       "/duzed-quellith/api/oauth/tokens",
       {{"labels", {"x", "y"}}, {"name", {"a b"}}},
       ""},
      {"GET",
       "/duzed-quellith/api/alert/emails",
       "",
       std::nullopt,
       "/duzed-quellith/api/alert/emails",
       {},
       ""},
      {"POST",
       "/duzed-quellith/api/resources/jobs/update-status?redirect=true",
       R"({"a":1})",
       std::nullopt,
       "/duzed-quellith/api/resources/jobs/update-status",
       {{"redirect", {"true"}}},
       R"({"a":1})"},
      {"POST",
       "/duzed-quellith/api/oauth/secrets/delete?name=s",
       "",
       std::nullopt,
       "/duzed-quellith/api/oauth/secrets/delete",
       {{"name", {"s"}}},
       ""},
      {"POST",
       "/duzed-quellith/api/alert/emails/modify-fields",
       R"({"action":"remove"})",
       std::nullopt,
       "/duzed-quellith/api/alert/emails/modify-fields",
       {},
       R"({"action":"remove"})"},
      {"POST",
       "/duzed-quellith/api/resources/jobs/create",
       R"({"kind":"Job"})",
       R"({"kind":"Job","labels":{"here":"1"}})",
       "/duzed-quellith/api/resources/jobs/create",
       {},
       R"({"kind":"Job","labels":{"here":"1"}})"},
  };
  const std::string port = std::to_string(leader_.port());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    Aim(c.method, c.target, c.body);
    auto sent = ForwardRequest(Context(), kLeaderIp, port, "any call", c.completed);
    ASSERT_TRUE(sent) << sent.error();
    if (c.method == "GET") {
      EXPECT_EQ(sent->text, R"("leader-data")");
    }
    const auto received = leader_.Take();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, c.method);
    EXPECT_EQ(received[0].path, c.path);
    EXPECT_EQ(received[0].query, c.query);
    EXPECT_EQ(received[0].body, c.received_body);
    EXPECT_EQ(received[0].authorization, "Bearer tok-bob");
    EXPECT_EQ(received[0].forwarded, "true");
  }
  Aim("GET", "/duzed-quellith/api/resources/jobs");
  auto bad_port = ForwardRequest(Context(), kLeaderIp, "80x", "get jobs");
  ASSERT_FALSE(bad_port);
  EXPECT_THAT(bad_port.error(), ::testing::StartsWith("port string convert to int failed, "));
  // A path the leader does not serve: the client's error after the call.
  Aim("POST", "/duzed-quellith/api/resources/jobs/frob", "{}");
  auto unserved = ForwardRequest(Context(), kLeaderIp, port, "frob jobs");
  ASSERT_FALSE(unserved);
  EXPECT_THAT(unserved.error(), ::testing::StartsWith("frob jobs resource by api failed, "));
}

TEST(ActionWordsTest, NamesAnActionAsCallersDo) {
  for (const auto& [action, words] :
       std::vector<std::pair<std::string, std::string>>{{"Create", "create"},
                                                        {"UpdateStatus", "update status"},
                                                        {"ModifyFields", "modify fields"},
                                                        {"Delete", "delete"},
                                                        {"", ""}}) {
    EXPECT_EQ(ActionWords(action), words);
  }
}

TEST_F(RedirectTest, Failures) {
  api_.networking.leader_error = "no leader";
  EXPECT_EQ(Get({}, Context()).error(), "get networking leader info failed, error no leader");
  api_.networking.leader_error.reset();
  api_.networking.nums_error = "table gone";
  EXPECT_EQ(Post("Create", "{}", Context()).error(), "table gone");
  api_.networking.nums_error.reset();

  // An unreachable leader: the client's error inside the forwarding text.
  identity_.api_port = 1;
  auto got = Get({}, Context());
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error(), ::testing::StartsWith("redirect handler get jobs failed, get jobs "
                                                 "resource by api failed, "));
  Aim("POST", "/duzed-quellith/api/resources/jobs/update-status", "{}");
  auto posted = Post("UpdateStatus", "{}", Context());
  ASSERT_FALSE(posted);
  EXPECT_THAT(posted.error(),
              ::testing::StartsWith("redirect handler UpdateStatus jobs failed, update status jobs "
                                    "resource by api failed, "));
  Aim("GET", "/duzed-quellith/api/resources/jobs");

  // Local failures are named as such.
  api_.networking.members = 1;
  auto local =
      GetObjectFuncByRedirect(Context(), {}, "jobs", [](const ConditionsParams&) -> GetResult {
        return std::unexpected(std::string("disk full"));
      });
  EXPECT_EQ(local.error(), "local handler get jobs failed, disk full");
  auto local_post = PostObjectFuncByRedirect(
      Context(), "jobs", "Create", "{}",
      [](std::string_view) -> PostResult { return std::unexpected(std::string("disk full")); });
  EXPECT_EQ(local_post.error(), "local handler Create jobs failed, disk full");

  // No own IP: the env file's error unchanged.
  std::filesystem::remove(identity_.env_file);
  auto no_env = Get({}, Context());
  ASSERT_FALSE(no_env);
  EXPECT_THAT(no_env.error(),
              ::testing::StartsWith("get node ip from share-quellith.env file failed"));
}

}  // namespace
}  // namespace quellith::router::common
