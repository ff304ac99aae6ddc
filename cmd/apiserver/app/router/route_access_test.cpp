// Who may reach each route: the production route table and middleware over a
// real listener on loopback, real token validation over a temporary
// database, every handler replaced by a recorder of the user it saw.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cmd/apiserver/app/router/router.h"
#include "cmd/apiserver/app/router/testing/http_call.h"
#include "pkg/api/v1/datetime.h"
#include "pkg/api/v1/json.h"
#include "pkg/api/v1/types.h"
#include "pkg/apiserver/facade.h"
#include "pkg/apiserver/handler/oauth/password.h"
#include "pkg/apiserver/handler/oauth/secret_server.h"
#include "pkg/apiserver/handler/oauth/signing.h"
#include "pkg/apiserver/handler/oauth/token_server.h"
#include "pkg/apiserver/handler/oauth/user_server.h"
#include "pkg/database/oauth_secret/oauth_secret.h"
#include "pkg/database/oauth_token/oauth_token.h"
#include "pkg/database/oauth_user/oauth_user.h"
#include "test/db/db_fixture.h"
#include "util/httpserver/server.h"
#include "util/restful/envelope.h"

namespace quellith::router {
namespace {

using testing::Call;
using testing::HttpReply;

constexpr const char* kAdminPassword = "admin-pass-5521";
constexpr const char* kBobPassword = "bob-pass-7730";
const bool kPasswordSet = [] {
  return ::setenv("BRIMVALE_ADMIN_PASSWORD", kAdminPassword, 1) == 0;
}();

constexpr const char* kHost = "127.0.0.71";
// The address the client binds to when it plays a node removing itself.
constexpr const char* kPeer = "127.0.0.72";

const std::string kNil =
    "Token interceptor: authorization is nil, please input token, http "
    "header\"Authorization: Bearer <token>\".";
const std::string kFormat =
    "Token interceptor: authorization input format is error, input format must be "
    "\"Authorization: Bearer <token>\".";
std::string AdminOnly(const std::string& user) {
  return "Access4Admin interceptor: " + user +
         " cannot access this resources, only admin allow to use this api.";
}
const std::string kNeedUserName =
    "Access4User interceptor: validate user's certification failed, please input params "
    "\"user-name\".";
const std::string kNeedPassword =
    "Access4User interceptor: validate user's certification failed, please input params "
    "\"password\".";

// What a request may come to: admitted with the user the handler saw ("" for
// none), or refused with the text.
struct Outcome {
  bool admitted = false;
  std::string text;  // the user when admitted, else the refusal
  friend bool operator==(const Outcome&, const Outcome&) = default;
};
Outcome In(std::string user = "") { return {true, std::move(user)}; }
Outcome Out(std::string text) { return {false, std::move(text)}; }
void PrintTo(const Outcome& o, std::ostream* os) {
  *os << (o.admitted ? "admitted as \"" : "refused \"") << o.text << "\"";
}

// One route x {no token, bob's token, the administrator's token,
// user-name=admin without a token}.
struct Expected {
  std::string method, path;
  Outcome none, bob, admin, mark;
};

// Written out, not derived from the route table.
std::vector<Expected> ExpectedTable() {
  const Outcome open = In(), bob = In("bob"), admin = In("admin"), nil = Out(kNil),
                not_bob = Out(AdminOnly("bob"));
  return {
      {"GET", "/oauth/users", nil, bob, admin, nil},
      {"POST", "/oauth/users/create", open, open, open, open},
      {"POST", "/oauth/users/update", nil, bob, admin, nil},
      {"POST", "/oauth/users/delete", nil, bob, admin, nil},
      {"POST", "/oauth/users/sync", nil, not_bob, admin, nil},
      {"POST", "/oauth/users/clear", nil, not_bob, admin, nil},
      {"GET", "/oauth/tokens", Out(kNeedUserName), bob, admin, Out(kNeedPassword)},
      {"POST", "/oauth/tokens/create", open, open, open, open},
      {"POST", "/oauth/tokens/update", open, open, open, open},
      {"POST", "/oauth/tokens/validate", open, open, open, open},
      {"POST", "/oauth/tokens/delete", nil, bob, admin, nil},
      {"POST", "/oauth/tokens/sync", nil, not_bob, admin, nil},
      {"POST", "/oauth/tokens/clear", nil, not_bob, admin, nil},
      {"GET", "/oauth/secrets", nil, not_bob, admin, nil},
      {"POST", "/oauth/secrets/create", open, open, open, open},
      {"POST", "/oauth/secrets/sync", nil, not_bob, admin, nil},
      {"POST", "/oauth/secrets/delete", nil, not_bob, admin, nil},
      {"POST", "/oauth/secrets/clear", nil, not_bob, admin, nil},
      {"GET", "/networking", open, open, open, open},
      {"GET", "/networking/leader", open, open, open, open},
      {"GET", "/networking/actions", open, open, open, open},
      {"POST", "/networking/sync", nil, not_bob, admin, nil},
      {"POST", "/networking/clear", nil, not_bob, admin, nil},
      {"POST", "/networking/reset", nil, not_bob, admin, nil},
      {"GET", "/networking/nodes", open, open, open, open},
      {"POST", "/networking/nodes/add", nil, bob, admin, nil},
      {"POST", "/networking/nodes/add-continuous-nodes", nil, bob, admin, nil},
      {"POST", "/networking/nodes/delete", nil, bob, admin, nil},
      {"POST", "/networking/nodes/delete-continuous-nodes", nil, bob, admin, nil},
      {"GET", "/resources/jobs", nil, bob, admin, nil},
      {"POST", "/resources/jobs/create", nil, bob, admin, nil},
      {"POST", "/resources/jobs/delete", nil, bob, admin, nil},
      {"POST", "/resources/jobs/update", nil, not_bob, admin, nil},
      {"POST", "/resources/jobs/update-status", nil, not_bob, admin, nil},
      {"POST", "/resources/jobs/sync", nil, not_bob, admin, nil},
      {"POST", "/resources/jobs/clear", nil, not_bob, admin, nil},
      {"GET", "/resources/nodes", nil, bob, admin, nil},
      {"POST", "/resources/nodes/delete", nil, not_bob, admin, nil},
      {"POST", "/resources/nodes/sync", nil, not_bob, admin, nil},
      {"POST", "/resources/nodes/clear", nil, not_bob, admin, nil},
      {"GET", "/resources/devices", nil, bob, admin, nil},
      {"POST", "/resources/devices/delete", nil, not_bob, admin, nil},
      {"POST", "/resources/devices/sync", nil, not_bob, admin, nil},
      {"POST", "/resources/devices/clear", nil, not_bob, admin, nil},
      {"GET", "/resources/tasks", nil, bob, admin, nil},
      {"POST", "/resources/tasks/delete", nil, not_bob, admin, nil},
      {"POST", "/resources/tasks/sync", nil, not_bob, admin, nil},
      {"POST", "/resources/tasks/clear", nil, not_bob, admin, nil},
      {"GET", "/resources/actions", nil, not_bob, admin, nil},
      {"POST", "/resources/actions/create", nil, bob, admin, nil},
      {"POST", "/resources/actions/sync", nil, not_bob, admin, nil},
      {"POST", "/resources/actions/clear", nil, not_bob, admin, nil},
      {"GET", "/alert/emails", nil, bob, admin, nil},
      {"POST", "/alert/emails/create-or-update", nil, bob, admin, nil},
      {"POST", "/alert/emails/sync", nil, bob, admin, nil},
      {"POST", "/alert/emails/delete", nil, bob, admin, nil},
      {"POST", "/alert/emails/clear", nil, bob, admin, nil},
      {"POST", "/alert/emails/modify-fields", nil, bob, admin, nil},
      // external, asked from loopback: the deadline and the node-itself
      // rule admit every caller there and prove no user.
      {"GET", "/external/sdk/get-ip", open, open, open, open},
      {"GET", "/external/sdk/networking-status", open, open, open, open},
      {"GET", "/external/sdk/judge-in-some-network", open, open, open, open},
      {"POST", "/external/sdk/delete-triton-node", open, open, open, open},
      {"POST", "/external/ui/manage-share-service", open, open, open, open},
      {"POST", "/external/ui/scan-same-network-nodes", open, open, open, open},
      {"POST", "/external/ui/set-local-node-ip", open, open, open, open},
      {"GET", "/external/ui/get-local-ips", open, open, open, open},
      {"GET", "/external/ui/manage-service", open, open, open, open},
      {"GET", "/external/ui/scan-nodes", open, open, open, open},
      {"GET", "/external/ui/get-node-detail", open, open, open, open},
      {"GET", "/external/ui/get-networking-info", open, open, open, open},
      {"GET", "/external/ui/get-networking-nodes", open, open, open, open},
      {"POST", "/external/ui/create-networking", open, open, open, open},
      {"POST", "/external/ui/join-networking", open, open, open, open},
      {"POST", "/external/ui/remove-node-from-networking", open, open, open, open},
      {"POST", "/external/ui/connect-node", open, open, open, open},
      {"POST", "/external/ui/send-notice", open, open, open, open},
      {"GET", "/external/ui/services-status", open, open, open, open},
      {"GET", "/external/ui/server/manager-services", open, open, open, open},
      {"GET", "/external/ui/server/list-end-side-nodes", open, open, open, open},
      {"GET", "/external/ui/server/get-verification-code", open, open, open, open},
      {"GET", "/external/ui/server/set-verification-code", open, open, open, open},
      {"GET", "/external/ui/end-side/manager-services", open, open, open, open},
      {"GET", "/external/ui/end-side/list-server-nodes", open, open, open, open},
      {"GET", "/external/ui/end-side/connect-nodes", open, open, open, open},
  };
}

// The engine over a fresh account store: the administrator and "bob" with
// their tokens; every handler records the proven user it saw and, for a
// route with a deadline, the seconds left.
class RouteAccessTest : public dbtest::StoreTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kPasswordSet);
    StoreTest::SetUp();
    if (HasFatalFailure()) return;
    database::DBSecret::CreateTable();
    database::DBToken::CreateTable();
    database::DBUser::CreateTable();
    ASSERT_TRUE(oauth::SecretAPIServer().Init());
    ASSERT_TRUE(oauth::UserAPIServer().Init());
    ASSERT_TRUE(oauth::TokenAPIServer().Init());
    const v1::UserForm bob{.UserName = "bob", .Password = kBobPassword, .TokenExpiredTime = ""};
    ASSERT_TRUE(oauth::UserAPIServer().Create(bob));
    ASSERT_TRUE(oauth::TokenAPIServer().Create(bob));
    admin_token_ = TokenOf("admin");
    bob_token_ = TokenOf("bob");
    Serve(RouteTable());
  }

  void TearDown() override {
    if (server_) server_->Stop();
    StoreTest::TearDown();
  }

  static std::string TokenOf(const std::string& user) {
    auto rows = database::DBToken::Get({{"user_name", user}});
    EXPECT_TRUE(rows && rows->size() == 1) << user;
    return rows && !rows->empty() ? rows->front().Token : "";
  }

  void Serve(const std::vector<Route>& table) {
    if (server_) server_->Stop();
    auto routes = BuildRoutes(
        table,
        [this](const Route& route) -> ContextHandler {
          return [this, route](RequestContext& context) {
            std::lock_guard lock(mutex_);
            seen_.push_back(route.method + " " + route.path);
            users_.push_back(context.Get(common::kTokenUserNameKey));
            if (context.deadline) {
              left_.push_back(std::chrono::duration_cast<std::chrono::seconds>(
                                  *context.deadline - std::chrono::steady_clock::now() +
                                  std::chrono::milliseconds(500))
                                  .count());
            }
            context.OkText("recorded");
          };
        },
        RouterSettings{.api = apiserver::NewApiServer(), .identity = {}});
    auto server =
        httpserver::Server::Start(std::move(routes), std::string(kHost) + ":0", "test-api");
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
  }

  // Sends the request and reads what came of it.
  Outcome Send(const std::string& method, const std::string& path, const std::string& query = "",
               std::optional<std::string> authorization = std::nullopt,
               const std::string& body = "{}", const std::string& source = "127.0.0.1") {
    {
      std::lock_guard lock(mutex_);
      seen_.clear();
      users_.clear();
    }
    std::vector<std::pair<std::string, std::string>> headers;
    if (authorization) headers.emplace_back("Authorization", *authorization);
    const std::string target = std::string(kApiPrefix) + path + (query.empty() ? "" : "?" + query);
    const HttpReply reply =
        Call(kHost, server_->port(), method, target, headers, method == "POST" ? body : "", source);
    EXPECT_EQ(reply.status, 200) << method << " " << target << ": " << reply.body;
    auto envelope = v1::FromJson<restful::HttpResponse>(reply.body);
    if (!envelope) return Out("unreadable reply: " + reply.body);
    std::lock_guard lock(mutex_);
    if (envelope->Code == 0) {
      EXPECT_EQ(seen_, std::vector<std::string>{method + " " + path});
      return In(users_.empty() ? "?" : users_.front().value_or(""));
    }
    EXPECT_TRUE(seen_.empty()) << "a refused request reached its handler";
    return Out(envelope->Message);
  }

  std::string Bearer(const std::string& token) const { return "Bearer " + token; }

  std::string admin_token_, bob_token_;
  std::unique_ptr<httpserver::Server> server_;
  std::mutex mutex_;
  std::vector<std::string> seen_;
  std::vector<std::optional<std::string>> users_;
  std::vector<int64_t> left_;
};

TEST_P(RouteAccessTest, EveryRouteAdmitsExactlyWhomItShould) {
  const std::vector<Expected> expected = ExpectedTable();
  std::set<std::string> table_routes, expected_routes;
  for (const Route& route : RouteTable()) table_routes.insert(route.method + " " + route.path);
  for (const Expected& row : expected) expected_routes.insert(row.method + " " + row.path);
  EXPECT_EQ(table_routes, expected_routes) << "the route table and this test's table differ";
  EXPECT_EQ(RouteTable().size(), table_routes.size()) << "a route is registered twice";

  for (const Expected& row : expected) {
    SCOPED_TRACE(row.method + " " + row.path);
    EXPECT_EQ(Send(row.method, row.path), row.none) << "no token";
    EXPECT_EQ(Send(row.method, row.path, "", Bearer(bob_token_)), row.bob) << "bob's token";
    EXPECT_EQ(Send(row.method, row.path, "", Bearer(admin_token_)), row.admin) << "admin's token";
    EXPECT_EQ(Send(row.method, row.path, "user-name=admin"), row.mark) << "user-name=admin";
  }
}

TEST_P(RouteAccessTest, TokenListingByNameAndPassword) {
  const std::string failed = "Access4User interceptor: validate user's certification failed, ";
  auto wrong = [](const char* user, const char* password) {
    auto checked = oauth::CheckUserInfo(v1::UserForm{.UserName = user, .Password = password});
    EXPECT_FALSE(checked.has_value());
    return checked ? std::string() : checked.error();
  };
  struct Case {
    std::string query;
    std::optional<std::string> authorization;
    Outcome outcome;
  };
  const std::vector<Case> cases = {
      {std::string("user-name=bob&password=") + kBobPassword, {}, In("bob")},
      {"user-name=bob&password=wrong-pass-1", {}, Out(failed + wrong("bob", "wrong-pass-1"))},
      {std::string("user-name=admin&password=") + kAdminPassword, {}, In("admin")},
      {"user-name=admin&password=wrong-pass-2", {}, Out(failed + wrong("admin", "wrong-pass-2"))},
      {"user-name=nobody&password=some-pass-3", {}, Out(failed + wrong("nobody", "some-pass-3"))},
      {"user-name=bob", {}, Out(kNeedPassword)},
      {"password=x", {}, Out(kNeedUserName)},
      // The query token comes first, even empty.
      {"token=" + bob_token_, {}, In("bob")},
      {"token=&user-name=bob&password=" + std::string(kBobPassword),
       {},
       Out("Access4User interceptor: validate token failed, parse token error, token contains "
           "an invalid number of segments")},
      // A bearer token (as a member forwards the caller's) admits its user;
      // a failing one is refused, never passed over for the password.
      {"", Bearer(bob_token_), In("bob")},
      {"user-name=admin&password=" + std::string(kAdminPassword), "Bearer not-a-token",
       Out("Access4User interceptor: validate token failed, parse token error, token contains "
           "an invalid number of segments")},
      {"", "Bearer",
       Out("Access4User interceptor: validate token failed, authorization input "
           "format is error, input format must be \"Authorization: Bearer "
           "<token>\".")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query + " / " + c.authorization.value_or("no header"));
    EXPECT_EQ(Send("GET", "/oauth/tokens", c.query, c.authorization), c.outcome);
  }
}

TEST_P(RouteAccessTest, ANodeMayRemoveOnlyItselfWithoutAToken) {
  const std::string self = std::string(R"([{"ip":")") + kPeer + R"(","node_type":"server"}])";
  const std::string self_and_other =
      std::string(R"([{"ip":")") + kPeer +
      R"(","node_type":"server"},{"ip":"127.0.0.73","node_type":"server"}])";
  const std::string other = R"([{"ip":"127.0.0.73","node_type":"server"}])";
  const std::string bad_token_cause =
      "Token interceptor: parse token error, token contains an invalid number of segments";
  struct Case {
    const char* what;
    std::optional<std::string> authorization;
    std::string body;
    Outcome outcome;
  };
  const std::vector<Case> cases = {
      {"only itself", {}, self, In()},
      {"itself twice", {}, self.substr(0, self.size() - 1) + "," + self.substr(1), In()},
      {"itself and another node", {}, self_and_other, Out(kNil)},
      {"another node", {}, other, Out(kNil)},
      {"an empty list", {}, "[]", Out(kNil)},
      {"no body", {}, "", Out(kNil)},
      {"not a list", {}, R"({"ip":"127.0.0.72"})", Out(kNil)},
      {"a failing token, only itself", "Bearer not-a-token", self, In()},
      {"a failing token, another node", "Bearer not-a-token", other, Out(bad_token_cause)},
      {"bob's token, another node", Bearer(bob_token_), other, In("bob")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Send("POST", "/networking/nodes/delete", "", c.authorization, c.body, kPeer),
              c.outcome);
  }
  // The peer is the socket's, not anything the request says.
  EXPECT_EQ(Send("POST", "/networking/nodes/delete", "", std::nullopt, self, "127.0.0.74"),
            Out(kNil));
}

TEST_P(RouteAccessTest, AuthorizationHeaderForms) {
  auto secret = oauth::getSecretInfo();
  ASSERT_TRUE(secret) << secret.error();
  const int64_t now = v1::Time::Now().UnixSeconds();
  auto expired =
      oauth::generateTokenWithVersion("bob", secret->Secret, secret->Version, now - 100, 10);
  ASSERT_TRUE(expired);
  auto unknown_version =
      oauth::generateTokenWithVersion("bob", secret->Secret, secret->Version + 1, now, 0);
  ASSERT_TRUE(unknown_version);
  struct Case {
    std::string header;
    Outcome outcome;
  };
  const std::vector<Case> cases = {
      {"", Out(kNil)},
      {"Bearer", Out(kFormat)},
      {"Bearer " + bob_token_ + " extra", Out(kFormat)},
      {"Bearer  " + bob_token_, Out(kFormat)},
      {"Token " + bob_token_, In("bob")},
      {"Bearer " + *expired, Out("Token interceptor: parse token error, token is expired")},
      {"Bearer " + *unknown_version,
       Out("Token interceptor: parse token error, not found match secret key for this token in "
           "database.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(Send("GET", "/resources/nodes", "", c.header), c.outcome);
  }
  // A non-admin user's token on an admin route names that user.
  EXPECT_EQ(Send("POST", "/resources/nodes/sync", "", Bearer(bob_token_)), Out(AdminOnly("bob")));
}

TEST_P(RouteAccessTest, TimeoutParameter) {
  auto probe = [](RouteHandlers) -> ContextHandler { return {}; };
  Serve({{"GET", "/external/sdk/probe", {Middleware::D}, probe}});
  const std::string invalid = "Timeout interceptor error, input invalid timeout parameter.";
  struct Case {
    std::string query;
    std::optional<int64_t> seconds;  // the deadline, or refused
  };
  const std::vector<Case> cases = {
      {"", 6},
      {"timeout=", 6},
      {"timeout=30", 30},
      {"timeout=1", 1},
      {"timeout=0", {}},
      {"timeout=-1", {}},
      {"timeout=x", {}},
      {"timeout=%2B5", {}},
      {"timeout=5s", {}},
      {"timeout=1.5", {}},
      {"timeout=99999999999999999999", {}},
      {"timeout=9223372036854775807", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    {
      std::lock_guard lock(mutex_);
      left_.clear();
    }
    const Outcome outcome = Send("GET", "/external/sdk/probe", c.query);
    if (c.seconds) {
      EXPECT_EQ(outcome, In());
      std::lock_guard lock(mutex_);
      EXPECT_EQ(left_, std::vector<int64_t>{*c.seconds});
    } else {
      EXPECT_EQ(outcome, Out(invalid));
    }
  }
}

TEST_P(RouteAccessTest, UnknownPathsAndOtherMethodsAnswerPlain404) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"GET", "/alert/emails/create"}, {"GET", "/oauth/users/create"}, {"POST", "/oauth/users"},
      {"DELETE", "/resources/jobs"},   {"GET", "/nothing/here"},       {"GET", ""},
  };
  for (const auto& [method, path] : cases) {
    SCOPED_TRACE(method + " " + path);
    const HttpReply reply = Call(kHost, server_->port(), method, std::string(kApiPrefix) + path,
                                 {{"Authorization", Bearer(admin_token_)}});
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body, "404 page not found");
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, RouteAccessTest, ::testing::Values(dbtest::StoreKind::kSqlite),
                         dbtest::StoreName);

}  // namespace
}  // namespace quellith::router
