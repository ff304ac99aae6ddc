// Who may reach each route: the production route table and middleware over a
// real listener on loopback, real token validation over a temporary
// database, every handler replaced by a recorder of the user it saw.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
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
#include "test/netns/namespace_thread.h"
#include "util/httpserver/server.h"
#include "util/httpserver/testing/raw_client.h"
#include "util/restful/envelope.h"
#include "util/socket-owner/socket_owner.h"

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
// user-name=admin without a token}, asked from loopback; `node_only`: a
// caller on another node is refused whatever it sends, one at any address
// of the node itself is answered as on loopback; `account_only` (the routes
// that change or wipe the node): on the node too, only a socket of root or
// of the desktop user is answered.
struct Expected {
  std::string method, path;
  Outcome none, bob, admin, mark;
  bool node_only = false;
  bool account_only = false;
};
constexpr bool kNodeOnly = true;
constexpr bool kAccountOnly = true;

std::string NotThisNode(const std::string& peer) {
  return "Local interceptor: " + peer +
         " is not an address of this node, only the node itself may use this api.";
}

// The refusal of a local account other than root and the desktop user; the
// caller's port, which changes with every call, reads "<port>".
std::string NotThisAccount(const std::string& peer, const std::string& account) {
  return "Local interceptor: the caller's socket " + peer + ":<port> belongs to " + account +
         ", only root or the desktop user of this node may use this api.";
}
std::string WithoutPort(const std::string& message) {
  static const std::regex kPort("(the caller's socket [0-9.]+):[0-9]+");
  return std::regex_replace(message, kPort, "$1:<port>");
}

// The desktop user of these tests, and the one account neither it nor root.
constexpr uid_t kDesktopUid = 4242;
constexpr uid_t kNobodyUid = 65534;

// Runs `call` on this thread with the sockets it makes owned by `uid`:
// the file-system user of one thread, unlike setuid, changes nothing else.
template <class Call>
auto WithSocketsOf(uid_t uid, Call&& call) {
  syscall(SYS_setfsuid, uid);
  auto result = call();
  syscall(SYS_setfsuid, 0);
  return result;
}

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
      {"GET", "/server-proof", open, open, open, open},
      {"GET", "/networking", open, open, open, open},
      {"GET", "/networking/leader", open, open, open, open},
      {"GET", "/networking/actions", open, open, open, open},
      {"POST", "/networking/sync", nil, not_bob, admin, nil},
      {"POST", "/networking/clear", nil, not_bob, admin, nil},
      {"POST", "/networking/reset", nil, not_bob, admin, nil},
      {"GET", "/networking/nodes", open, open, open, open},
      // Registration is open: a user's token does not change the membership.
      {"POST", "/networking/nodes/add", nil, not_bob, admin, nil},
      {"POST", "/networking/nodes/add-continuous-nodes", nil, not_bob, admin, nil},
      {"POST", "/networking/nodes/delete", nil, not_bob, admin, nil},
      {"POST", "/networking/nodes/delete-continuous-nodes", nil, not_bob, admin, nil},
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
      // A user reads the node's alert settings; only the administrator
      // changes where its alerts go.
      {"GET", "/alert/emails", nil, bob, admin, nil},
      {"POST", "/alert/emails/create-or-update", nil, not_bob, admin, nil},
      {"POST", "/alert/emails/sync", nil, not_bob, admin, nil},
      {"POST", "/alert/emails/delete", nil, not_bob, admin, nil},
      {"POST", "/alert/emails/clear", nil, not_bob, admin, nil},
      {"POST", "/alert/emails/modify-fields", nil, not_bob, admin, nil},
      // external: the deadline, and on the routes of the node's desktop
      // user interface the node-itself rule; no token is asked for and none
      // proves a user.
      {"GET", "/external/sdk/get-ip", open, open, open, open},
      {"GET", "/external/sdk/networking-status", open, open, open, open},
      {"GET", "/external/sdk/judge-in-some-network", open, open, open, open},
      {"POST", "/external/sdk/delete-triton-node", open, open, open, open},
      {"POST", "/external/ui/manage-share-service", open, open, open, open, kNodeOnly,
       kAccountOnly},
      {"POST", "/external/ui/scan-same-network-nodes", open, open, open, open, kNodeOnly},
      {"POST", "/external/ui/set-local-node-ip", open, open, open, open, kNodeOnly, kAccountOnly},
      {"GET", "/external/ui/get-local-ips", open, open, open, open, kNodeOnly},
      {"GET", "/external/ui/manage-service", open, open, open, open, kNodeOnly, kAccountOnly},
      {"GET", "/external/ui/scan-nodes", open, open, open, open, kNodeOnly},
      {"GET", "/external/ui/get-node-detail", open, open, open, open, kNodeOnly},
      {"GET", "/external/ui/get-networking-info", open, open, open, open, kNodeOnly},
      {"GET", "/external/ui/get-networking-nodes", open, open, open, open, kNodeOnly},
      {"POST", "/external/ui/create-networking", open, open, open, open, kNodeOnly, kAccountOnly},
      {"POST", "/external/ui/join-networking", open, open, open, open, kNodeOnly, kAccountOnly},
      {"POST", "/external/ui/remove-node-from-networking", open, open, open, open, kNodeOnly,
       kAccountOnly},
      {"POST", "/external/ui/connect-node", open, open, open, open, kNodeOnly, kAccountOnly},
      {"POST", "/external/ui/send-notice", open, open, open, open},
      {"GET", "/external/ui/services-status", open, open, open, open, kNodeOnly},
      {"GET", "/external/ui/server/manager-services", open, open, open, open, kNodeOnly,
       kAccountOnly},
      {"GET", "/external/ui/server/list-end-side-nodes", open, open, open, open, kNodeOnly},
      {"GET", "/external/ui/server/get-verification-code", open, open, open, open},
      {"GET", "/external/ui/server/set-verification-code", open, open, open, open, kNodeOnly,
       kAccountOnly},
      {"GET", "/external/ui/end-side/manager-services", open, open, open, open, kNodeOnly,
       kAccountOnly},
      {"GET", "/external/ui/end-side/list-server-nodes", open, open, open, open, kNodeOnly},
      {"GET", "/external/ui/end-side/connect-nodes", open, open, open, open, kNodeOnly,
       kAccountOnly},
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
    ASSERT_TRUE(database::Secrets().CreateTable());
    ASSERT_TRUE(database::Tokens().CreateTable());
    ASSERT_TRUE(database::Users().CreateTable());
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
    auto rows = database::Tokens().Get({{"user_name", user}});
    EXPECT_TRUE(rows && rows->size() == 1) << user;
    return rows && !rows->empty() ? rows->front().Token : "";
  }

  // Serves the table at `listen`, started on `in` (so inside its network
  // namespace) when given.
  void Serve(const std::vector<Route>& table, const std::string& listen = std::string(kHost) + ":0",
             nettest::NamespaceThread* in = nullptr, httpserver::Limits limits = {}) {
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
        RouterSettings{.api = apiserver::NewApiServer(),
                       .identity = {.session_bus = session_bus_}});
    auto start = [&] {
      return httpserver::Server::Start(std::move(routes), listen, "test-api", limits);
    };
    auto server = in ? in->Run(start) : start();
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
    auto call = [&] {
      return WithSocketsOf(account_, [&] {
        return Call(host_, server_->port(), method, target, headers, method == "POST" ? body : "",
                    source);
      });
    };
    const HttpReply reply = from_ ? from_->Run(call) : call();
    EXPECT_EQ(reply.status, 200) << method << " " << target << ": " << reply.body;
    auto envelope = v1::FromJson<restful::HttpResponse>(reply.body);
    if (!envelope) return Out("unreadable reply: " + reply.body);
    std::lock_guard lock(mutex_);
    if (envelope->Code == 0) {
      EXPECT_EQ(seen_, std::vector<std::string>{method + " " + path});
      return In(users_.empty() ? "?" : users_.front().value_or(""));
    }
    EXPECT_TRUE(seen_.empty()) << "a refused request reached its handler";
    EXPECT_EQ(envelope->Code, -1) << envelope->Message;
    return Out(WithoutPort(envelope->Message));
  }

  std::string Bearer(const std::string& token) const { return "Bearer " + token; }

  // Sends the row's route from `source` once with each of the four
  // credentials and compares with the row, or with `all` for every one.
  void ExpectRow(const Expected& row, const std::string& source = "127.0.0.1",
                 const std::optional<Outcome>& all = std::nullopt) {
    auto send = [&](const std::string& query, std::optional<std::string> authorization) {
      return Send(row.method, row.path, query, std::move(authorization), "{}", source);
    };
    EXPECT_EQ(send("", std::nullopt), all.value_or(row.none)) << "no token";
    EXPECT_EQ(send("", Bearer(bob_token_)), all.value_or(row.bob)) << "bob's token";
    EXPECT_EQ(send("", Bearer(admin_token_)), all.value_or(row.admin)) << "admin's token";
    EXPECT_EQ(send("user-name=admin", std::nullopt), all.value_or(row.mark)) << "user-name=admin";
  }

  std::string admin_token_, bob_token_;
  // Where requests go and the thread that sends them (none: the test's own).
  std::string host_ = kHost;
  nettest::NamespaceThread* from_ = nullptr;
  // The account whose sockets the requests leave from.
  uid_t account_ = 0;
  // The configured desktop session bus.
  std::string session_bus_;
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
    ExpectRow(row);
  }
}

// Where the caller is, on every external route: the engine serves (on all
// IPv4 addresses) inside a network namespace of this test whose eth0 holds
// the node's address; another node sits in a second namespace on eth0's
// veth peer. The place is the socket peer's: nothing the request says
// changes it.
TEST_P(RouteAccessTest, ExternalRoutesByWhereTheCallerIs) {
  constexpr const char* kNode = "198.18.0.10";
  constexpr const char* kOther = "198.18.0.50";
  nettest::NamespaceThread node, other;
  if (const std::string why = node.SkipReason(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(node.failure(), "");
  ASSERT_EQ(other.failure(), "");
  ASSERT_EQ(node.Run([&] {
    return nettest::IpAll({{"link", "add", "eth0", "type", "veth", "peer", "name", "oth0"},
                           {"link", "set", "dev", "oth0", "netns", std::to_string(other.tid())},
                           {"addr", "add", std::string(kNode) + "/24", "dev", "eth0"},
                           {"link", "set", "dev", "eth0", "up"}});
  }),
            "");
  ASSERT_EQ(other.Run([&] {
    return nettest::IpAll({{"addr", "add", std::string(kOther) + "/24", "dev", "oth0"},
                           {"link", "set", "dev", "oth0", "up"}});
  }),
            "");
  // The desktop user: the owner of the session bus the configuration names.
  const auto bus_dir =
      std::filesystem::temp_directory_path() / ("route-access-bus-" + std::to_string(getpid()));
  std::filesystem::create_directories(bus_dir);
  const std::string bus = (bus_dir / "bus").string();
  // A socket, as a session bus is (the kernel keeps its file after close).
  std::filesystem::remove(bus);
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(bus.size(), sizeof address.sun_path);
  std::copy(bus.begin(), bus.end(), address.sun_path);
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  close(listener);
  ASSERT_EQ(chown(bus.c_str(), kDesktopUid, kDesktopUid), 0);
  session_bus_ = "unix:path=" + bus;
  Serve(RouteTable(), "0.0.0.0:0", &node);
  ASSERT_FALSE(HasFatalFailure());

  struct Place {
    const char* what;
    nettest::NamespaceThread* from;
    std::string host, source;
    bool on_node;
    uid_t account = 0;
  };
  const std::string nobody = sockowner::AccountText(kNobodyUid);
  const Place places[] = {
      {"loopback", &node, "127.0.0.1", "127.0.0.1", true},
      {"the node's own address", &node, kNode, kNode, true},
      {"another node", &other, kNode, kOther, false},
      {"loopback, the desktop user", &node, "127.0.0.1", "127.0.0.1", true, kDesktopUid},
      {"the node's own address, the desktop user", &node, kNode, kNode, true, kDesktopUid},
      {"loopback, another local account", &node, "127.0.0.1", "127.0.0.1", true, kNobodyUid},
      {"the node's own address, another local account", &node, kNode, kNode, true, kNobodyUid},
  };
  int external = 0, account_refused = 0;
  for (const Place& place : places) {
    from_ = place.from;
    host_ = place.host;
    account_ = place.account;
    const bool other_account = place.account != 0 && place.account != kDesktopUid;
    for (const Expected& row : ExpectedTable()) {
      if (!row.path.starts_with("/external/")) continue;
      external += place.on_node ? 0 : 1;
      SCOPED_TRACE(std::string(place.what) + ": " + row.method + " " + row.path);
      std::optional<Outcome> all;
      if (row.node_only && !place.on_node) {
        all = Out(NotThisNode(place.source));
      } else if (row.account_only && other_account) {
        all = Out(NotThisAccount(place.source, nobody));
        ++account_refused;
      }
      ExpectRow(row, place.source, all);
    }
  }
  account_ = 0;
  std::filesystem::remove_all(bus_dir);
  EXPECT_EQ(external, 26) << "external routes asked from another node";
  EXPECT_EQ(account_refused, 2 * 11) << "routes that change the node, asked by another account";

  // The refusal as the caller gets it: status 200 and the failure envelope,
  // also when the request names loopback wherever a request can.
  const HttpReply refused = other.Run([&] {
    return Call(kNode, server_->port(), "GET",
                std::string(kApiPrefix) + "/external/ui/get-local-ips?user-name=admin",
                {{"Authorization", Bearer(admin_token_)},
                 {"Host", "127.0.0.1"},
                 {"X-Forwarded-For", "127.0.0.1"},
                 {"X-Real-IP", "127.0.0.1"}},
                "", kOther);
  });
  EXPECT_EQ(refused.status, 200);
  EXPECT_EQ(refused.body,
            R"({"code":-1,"success":false,"message":"Local interceptor: 198.18.0.50 is not an )"
            R"(address of this node, only the node itself may use this api.","data":null,)"
            R"("duration":""})");
  from_ = nullptr;
  host_ = kHost;
  server_->Stop();
}

TEST_P(RouteAccessTest, TokenListingByNameAndPassword) {
  const std::string failed = "Access4User interceptor: validate user's certification failed, ";
  auto wrong = [](const char* user, const char* password) {
    auto checked = oauth::CheckUserInfo(v1::UserForm{.UserName = user, .Password = password});
    EXPECT_FALSE(checked.has_value());
    return checked ? std::string() : checked.error().text();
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

// A node that leaves the networking proves itself like any other
// membership change, with the administrator's token: its socket address
// proves which machine sent the request, never which process or account.
TEST_P(RouteAccessTest, ANodeRemovingItselfNeedsTheAdministrator) {
  const std::string self = std::string(R"([{"ip":")") + kPeer + R"(","node_type":"server"}])";
  const std::string bad_token_cause =
      "Token interceptor: parse token error, token contains an invalid number of segments";
  struct Case {
    const char* what;
    std::optional<std::string> authorization;
    Outcome outcome;
  };
  const std::vector<Case> cases = {
      {"no token", {}, Out(kNil)},
      {"a failing token", "Bearer not-a-token", Out(bad_token_cause)},
      {"a user's token", Bearer(bob_token_), Out(AdminOnly("bob"))},
      {"the administrator's token", Bearer(admin_token_), In("admin")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Send("POST", "/networking/nodes/delete", "", c.authorization, self, kPeer),
              c.outcome);
    EXPECT_EQ(Send("POST", "/networking/nodes/delete", "user-name=admin", c.authorization, self,
                   "127.0.0.1"),
              c.outcome);
  }
}

// The chain's checks of the head come before the body: a caller the chain
// refuses is answered at once, with the same text, and its body is never
// read; only the administrator may send a large body.
TEST_P(RouteAccessTest, BodiesWaitForWhatTheHeadersProve) {
  httpserver::Limits limits;
  limits.max_body_bytes = 1024 * 1024;
  limits.max_open_body_bytes = 64 * 1024;
  Serve(RouteTable(), std::string(kHost) + ":0", nullptr, limits);
  struct Case {
    std::string path;
    std::optional<std::string> token;
    size_t declared;
    bool send_body;
    int status;
    std::string message;  // of the envelope; the recorder's "" when admitted
  };
  const size_t big = 512 * 1024;
  const Case cases[] = {
      {"/resources/jobs/create", std::nullopt, big, false, 200, kNil},
      {"/resources/jobs/create", "Bearer", big, false, 200, kFormat},
      {"/oauth/users/sync", bob_token_, big, false, 200, AdminOnly("bob")},
      {"/external/ui/join-networking", std::nullopt, big, false, 413, ""},
      {"/oauth/users/create", std::nullopt, 64 * 1024 + 1, false, 413, ""},
      {"/oauth/users/create", admin_token_, 64 * 1024 + 1, false, 413, ""},
      {"/networking/nodes/delete", std::nullopt, big, false, 200, kNil},
      {"/oauth/users/create", std::nullopt, 64 * 1024, true, 200, ""},
      // Registration is open: a user's token earns the open routes' small
      // budget only, whatever the route; the administrator's a large one.
      {"/resources/jobs/create", bob_token_, big, false, 413, ""},
      // Membership needs the administrator: a user's token is refused from
      // the head, before any body.
      {"/networking/nodes/delete", bob_token_, big, false, 200, AdminOnly("bob")},
      {"/resources/jobs/create", bob_token_, 64 * 1024, true, 200, ""},
      {"/resources/jobs/create", admin_token_, big, true, 200, ""},
      {"/networking/nodes/delete", admin_token_, big, true, 200, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.declared));
    {
      std::lock_guard lock(mutex_);
      seen_.clear();
    }
    std::string head = "POST " + std::string(kApiPrefix) + c.path + " HTTP/1.1\r\nHost: x\r\n";
    if (c.token) {
      head += std::string("Authorization: ") + (*c.token == "Bearer" ? "" : "Bearer ") + *c.token +
              "\r\n";
    }
    head += "Content-Length: " + std::to_string(c.declared) + "\r\n\r\n";
    httpserver::testing::RawConnection connection(server_->port(), kHost);
    ASSERT_TRUE(connection.Send(head));
    if (c.send_body) ASSERT_TRUE(connection.Send(std::string(c.declared, ' ')));
    const std::string reply = connection.ReadResponse(std::chrono::seconds(5));
    EXPECT_EQ(httpserver::testing::StatusOf(reply), c.status) << reply;
    if (c.status != 200) continue;
    auto envelope = v1::FromJson<restful::HttpResponse>(httpserver::testing::BodyOf(reply));
    ASSERT_TRUE(envelope) << reply;
    std::lock_guard lock(mutex_);
    if (c.message.empty()) {
      EXPECT_EQ(envelope->Code, 0) << envelope->Message;
      EXPECT_EQ(seen_.size(), 1u);
    } else {
      EXPECT_EQ(envelope->Message, c.message);
      EXPECT_TRUE(seen_.empty());
      EXPECT_TRUE(connection.ClosedWithin(std::chrono::seconds(3)));
    }
  }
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
  Serve({{"GET", "/external/sdk/probe", {Middleware::D}, +[](RequestContext&) {}}});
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
