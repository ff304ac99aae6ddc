#include "pkg/apiserver/healthz/admin_token.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "pkg/api/v1/json.h"
#include "pkg/api/v1/port.h"
#include "pkg/clientset/testing/recording_server.h"

namespace quellith::healthz {
namespace {

using clientset::testing::ErrorEnvelope;
using clientset::testing::OkEnvelope;
using clientset::testing::RecordingServer;

constexpr const char* kRoute = "/duzed-quellith/api/oauth/tokens";

std::string TokenRows(const std::string& rows_json) { return OkEnvelope(v1::ToJson(rows_json)); }

TEST(GetAdminOauthTokenTest, SendsTheProofAndTakesTheFirstToken) {
  RecordingServer server;
  ASSERT_TRUE(server.ok());
  server.Reply(kRoute, 200,
               TokenRows(R"([{"id":2,"name":"admin","userName":"admin","token":"T-new",)"
                         R"("version":5},{"userName":"admin","token":"T-old"}])"));
  auto token = GetAdminOauthToken("127.0.0.1", "p&w=d/1", server.port());
  ASSERT_TRUE(token) << token.error();
  EXPECT_EQ(*token, "T-new");
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, kRoute);
  EXPECT_EQ(requests[0].query, "password=p%26w%3Dd%2F1&sync=true&user-name=admin&user_name=admin");
  EXPECT_FALSE(requests[0].has_authorization);
}

TEST(GetAdminOauthTokenTest, Failures) {
  RecordingServer server;
  ASSERT_TRUE(server.ok());
  const std::string no_token = "get admin token from database failed.";
  struct Case {
    std::string name;
    int status;
    std::string reply;
    std::string error;  // exact, or the start when it ends with "..."
  };
  const std::vector<Case> cases = {
      {"no token row", 200, TokenRows("[]"), no_token},
      {"no data", 200, OkEnvelope("null"), no_token},
      {"row without token", 200, TokenRows(R"([{"userName":"admin"}])"), no_token},
      {"wrong password", 200, ErrorEnvelope(-1, "user name or password error"),
       "get tokens resource by api failed, get data from http failed, parse response error user "
       "name or password error."},
      {"data not a text", 200, OkEnvelope(R"([{"token":"T"}])"), "reply data is not a JSON text"},
      {"text that is no JSON", 200, TokenRows("not json"), "json: ..."},
      {"rows of the wrong shape", 200, TokenRows(R"([{"token":7}])"), "json: ..."},
      {"status other than 200", 404, "404 page not found",
       "get tokens resource by api failed, http get request fail, resp.StatusCode=404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.Reply(kRoute, c.status, c.reply);
    auto token = GetAdminOauthToken("127.0.0.1", "s3cret", server.port());
    ASSERT_FALSE(token);
    if (c.error.ends_with("...")) {
      EXPECT_TRUE(token.error().starts_with(c.error.substr(0, c.error.size() - 3)))
          << token.error();
    } else {
      EXPECT_EQ(token.error(), c.error);
    }
    EXPECT_EQ(token.error().find("s3cret"), std::string::npos);
  }
}

TEST(GetAdminOauthTokenTest, UnreachableServerNamesAddressNotPassword) {
  int closed_port = 0;
  {
    RecordingServer server("127.0.0.17");
    ASSERT_TRUE(server.ok());
    closed_port = server.port();
  }
  auto token = GetAdminOauthToken("127.0.0.17", "s3cret", closed_port);
  ASSERT_FALSE(token);
  EXPECT_TRUE(token.error().starts_with(
      "get tokens resource by api failed, Get \"http://127.0.0.17:" + std::to_string(closed_port) +
      "/duzed-quellith/api/oauth/tokens\": "))
      << token.error();
  EXPECT_EQ(token.error().find("s3cret"), std::string::npos);
  EXPECT_EQ(token.error().find('?'), std::string::npos);
}

// The one-argument form reads the shared password setting and the API port.
TEST(GetAdminOauthTokenTest, UsesThePasswordSettingAndApiPort) {
  RecordingServer server;
  ASSERT_TRUE(server.ok());
  server.Reply(kRoute, 200, TokenRows(R"([{"token":"T"}])"));
  ::setenv("BRIMVALE_ADMIN_PASSWORD", "from-setting", 1);
  ASSERT_TRUE(v1::SetAPIServerPort(server.port()));
  auto token = GetAdminOauthToken("127.0.0.1");
  ASSERT_TRUE(token) << token.error();
  EXPECT_EQ(*token, "T");
  EXPECT_EQ(server.Requests().back().query,
            "password=from-setting&sync=true&user-name=admin&user_name=admin");
}

}  // namespace
}  // namespace quellith::healthz
