#include "pkg/clientset/resource_client.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "pkg/api/v1/json.h"
#include "pkg/clientset/clientset.h"
#include "pkg/clientset/listing.h"
#include "pkg/clientset/peer_tokens.h"
#include "pkg/clientset/testing/recording_server.h"
#include "util/result/result.h"

namespace quellith::clientset {
namespace {

using testing::ErrorEnvelope;
using testing::ExpectOnlyRequest;
using testing::OkEnvelope;
using testing::RecordingServer;

ResourceClient JobsClient(int port) {
  return NewClientset({"127.0.0.1", port, ""})
      .resources.WithResourceType("jobs")
      .WithAPIBasePath("jobs")
      .WithOauthToken("tk");
}

TEST(ResourceClientTest, EachOperationSendsItsRequest) {
  RecordingServer server;
  ASSERT_TRUE(server.ok());
  const std::string jobs = "/duzed-quellith/api/resources/jobs";
  struct Case {
    std::string name;
    std::function<bool(const ResourceClient&)> call;
    std::string method, path, query, body;
  };
  const std::vector<Case> cases = {
      {"list", [](const auto& c) { return c.Get().has_value(); }, "GET", jobs, "", ""},
      {"list with conditions",
       [](const auto& c) {
         return c
             .Get({{"name", "a/b&c"},
                   {"labels", std::vector<std::string>{"x=1", "y=2"}},
                   {"limit", 5},
                   {"sync", true}})
             .has_value();
       },
       "GET", jobs, "labels=x%3D1&labels=y%3D2&limit=5&name=a%2Fb%26c&sync=true", ""},
      {"create",
       [](const auto& c) {
         return c.Create(R"({"a":1})", {"sync=true", "b=x/y"}).has_value();
       },
       "POST", jobs + "/create", "b=x%2Fy&sync=true", R"({"a":1})"},
      {"create or update", [](const auto& c) { return c.CreateOrUpdate(R"({"a":2})").has_value(); },
       "POST", jobs + "/create-or-update", "", R"({"a":2})"},
      {"update", [](const auto& c) { return c.Update("{}", {"k=v"}).has_value(); }, "POST",
       jobs + "/update", "k=v", "{}"},
      {"update status", [](const auto& c) { return c.UpdateStatus("{}").has_value(); }, "POST",
       jobs + "/update-status", "", "{}"},
      {"sync", [](const auto& c) { return c.Sync("[]").has_value(); }, "POST", jobs + "/sync", "",
       "[]"},
      {"modify fields",
       [](const auto& c) { return c.ModifyFields(R"({"receivers":["a@b"]})").has_value(); }, "POST",
       jobs + "/modify-fields", "", R"({"receivers":["a@b"]})"},
      {"validate", [](const auto& c) { return c.Validator("{}").has_value(); }, "POST",
       jobs + "/validate", "", "{}"},
      {"delete", [](const auto& c) { return c.Delete(R"({"name":["j1"]})").has_value(); }, "POST",
       jobs + "/delete", "", R"({"name":["j1"]})"},
      {"clear", [](const auto& c) { return c.Clear().has_value(); }, "POST", jobs + "/clear", "",
       ""},
  };
  const ResourceClient client = JobsClient(server.port());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.ClearRequests();
    EXPECT_TRUE(c.call(client));
    ExpectOnlyRequest(server, c.method, c.path, c.query, c.body, "Bearer tk");
  }
}

// What the server decodes must be what the caller gave, blanks and "+"
// included (a password may hold either).
TEST(ResourceClientTest, QueryValuesArriveIntact) {
  RecordingServer server;
  ASSERT_TRUE(server.ok());
  const ResourceClient client = JobsClient(server.port());
  const std::string value = "a b+c&d%e/\u00e9";
  ASSERT_TRUE(client.Get({{"password", value}}));
  ASSERT_TRUE(client.Create("{}", {"user=" + value}));
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].params, (std::multimap<std::string, std::string>{{"password", value}}));
  EXPECT_EQ(requests[1].params, (std::multimap<std::string, std::string>{{"user", value}}));
}

// Every call of a client that carries a kept token tells the cache when
// the server refuses that token, whichever verb it was: the next asker
// fetches a new one. Any other failure, a user's token (not the held one)
// and a client without the cache change nothing.
TEST(ResourceClientTest, ARefusedKeptTokenIsForgottenByEveryCall) {
  RecordingServer server;
  ASSERT_TRUE(server.ok());
  std::map<std::string, int> fetches;
  AdminTokenCache cache([&fetches](const std::string& ip) -> Result<std::string> {
    ++fetches[ip];
    return std::string("kept-") + std::to_string(fetches[ip]);
  });
  const std::vector<std::pair<std::string, std::function<Outcome(const ResourceClient&)>>> calls = {
      {"get",
       [](const ResourceClient& c) -> Outcome {
         auto data = c.Get();
         if (!data) return ErrorOf(data);
         return {};
       }},
      {"sync", [](const ResourceClient& c) { return c.Sync("[]"); }},
      {"delete", [](const ResourceClient& c) { return c.Delete("{}"); }},
      {"clear", [](const ResourceClient& c) { return c.Clear(); }},
  };
  const std::string refusal =
      ErrorEnvelope(-1, "Token interceptor: not found match secret key for this token in database");
  const std::string other = ErrorEnvelope(-1, "sync jobs failed, database is locked");
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    fetches.clear();
    const std::string kept = cache.Get("127.0.0.1").value();
    ResourceClient client = JobsClient(server.port()).WithOauthToken(kept);
    client.keptTokens = &cache;

    server.ReplyToAll(200, other);
    EXPECT_FALSE(call(client).has_value());
    ResourceClient user = client.WithOauthToken("a-users-token");
    server.ReplyToAll(200, refusal);
    EXPECT_FALSE(call(user).has_value());
    ResourceClient untold = client;
    untold.keptTokens = nullptr;
    auto refused = call(untold);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().Is(ErrorKind::kTokenRefused)) << refused.error();
    EXPECT_EQ(cache.Get("127.0.0.1"), Result<std::string>(kept));

    refused = call(client);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().Is(ErrorKind::kTokenRefused)) << refused.error();
    const std::string fresh = cache.Get("127.0.0.1").value();
    EXPECT_NE(fresh, kept);
    EXPECT_EQ(cache.Get("127.0.0.1"), Result<std::string>(fresh));
    cache.Forget("127.0.0.1", fresh);
  }
}

TEST(ResourceClientTest, NoTokenNoAuthorizationHeader) {
  RecordingServer server;
  ASSERT_TRUE(server.ok());
  const ResourceClient client = JobsClient(server.port()).WithOauthToken(std::nullopt);
  ASSERT_TRUE(client.Get());
  ASSERT_TRUE(client.Create("{}"));
  for (const auto& request : server.Requests()) EXPECT_FALSE(request.has_authorization);
}

TEST(ClientsetTest, NewClientsetAimsBothClients) {
  Clientset set = NewClientset({"10.0.0.7", 19080, ""});
  EXPECT_EQ(set.networking.address, "10.0.0.7");
  EXPECT_EQ(set.networking.port, 19080);
  EXPECT_EQ(set.networking.apiPath, "duzed-quellith/api/networking");
  EXPECT_FALSE(set.networking.oauthToken);
  EXPECT_EQ(set.resources.address, "10.0.0.7");
  EXPECT_EQ(set.resources.port, 19080);
  EXPECT_EQ(set.resources.apiBasePath, "duzed-quellith/api/resources");
  EXPECT_FALSE(set.resources.oauthToken);
  EXPECT_EQ(NewClientset({"h", 1, "duzed-quellith/api/oauth"}).resources.apiBasePath,
            "duzed-quellith/api/oauth");
}

TEST(ResourceClientTest, BasePathByCollection) {
  struct Case {
    std::string resource;
    std::string path;
  };
  const std::vector<Case> cases = {
      {"jobs", "duzed-quellith/api/resources"},
      {"nodes", "duzed-quellith/api/resources"},
      {"tasks", "duzed-quellith/api/resources"},
      {"actions", "duzed-quellith/api/resources"},
      {"devices", "duzed-quellith/api/resources"},
      {"users", "duzed-quellith/api/oauth"},
      {"tokens", "duzed-quellith/api/oauth"},
      {"secrets", "duzed-quellith/api/oauth"},
      {"emails", "duzed-quellith/api/alert"},
      {"networking", "duzed-quellith/api/networking"},
      {"duzed-quellith/api/external", "duzed-quellith/api/external"},
      {"triton_nodes", "unchanged"},
      {"Jobs", "unchanged"},
  };
  for (const auto& c : cases) {
    ResourceClient client;
    client.apiBasePath = "unchanged";
    EXPECT_EQ(client.WithAPIBasePath(c.resource).apiBasePath, c.path) << c.resource;
    EXPECT_EQ(client.apiBasePath, "unchanged");
  }
}

TEST(ResourceClientTest, FailuresNameTheOperationAndCollection) {
  RecordingServer server;
  ASSERT_TRUE(server.ok());
  server.ReplyToAll(200, ErrorEnvelope(-1, "boom"));
  const std::string cause = "get data from http failed, parse response error boom.";
  struct Case {
    std::function<Outcome(const ResourceClient&)> call;
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {[](const auto& c) { return c.Create("{}"); }, "create jobs resource by api failed, "},
      {[](const auto& c) { return c.CreateOrUpdate("{}"); },
       "create jobs resource by api failed, "},
      {[](const auto& c) { return c.Update("{}"); }, "update jobs resource by api failed, "},
      {[](const auto& c) { return c.UpdateStatus("{}"); },
       "update status jobs resource by api failed, "},
      {[](const auto& c) { return c.Sync("{}"); }, "sync jobs resource by api failed, "},
      {[](const auto& c) { return c.ModifyFields("{}"); },
       "modify fields jobs resource by api failed, "},
      {[](const auto& c) { return c.Validator("{}"); }, "Validate jobs resource by api failed, "},
      {[](const auto& c) { return c.Delete("{}"); }, "delete jobs resource by api failed, "},
      {[](const auto& c) { return c.Clear(); }, "clear jobs resource table by api failed, "},
      {[](const auto& c) -> Outcome {
         auto data = c.Get();
         if (!data) return ErrorOf(data);
         return {};
       },
       "get jobs resource by api failed, "},
  };
  const ResourceClient client = JobsClient(server.port());
  for (const auto& c : cases) {
    auto result = c.call(client);
    ASSERT_FALSE(result) << c.prefix;
    EXPECT_EQ(result.error(), c.prefix + cause);
  }
}

TEST(ResourceClientTest, RequestFailures) {
  RecordingServer server;
  ASSERT_TRUE(server.ok());
  const ResourceClient client = JobsClient(server.port());

  // A malformed parameter fails before anything is sent.
  auto bad_param = client.Create("{}", {"nokey"});
  ASSERT_FALSE(bad_param);
  EXPECT_EQ(bad_param.error(),
            "create jobs resource by api failed, generate new url failed, input "
            "param=\"nokey\" format error, please input like \"key=value\"");
  auto long_value = client.Get({{"name", std::string(1025, 'x')}});
  ASSERT_FALSE(long_value);
  EXPECT_EQ(long_value.error(), "get jobs resource by api failed, parameter too long, key=name");
  EXPECT_TRUE(server.Requests().empty());

  // A GET needs status 200; a POST takes any status and fails on its body.
  server.Reply("/duzed-quellith/api/resources/jobs", 404, "404 page not found", "text/plain");
  auto get = client.Get({{"password", "s3cret"}});
  ASSERT_FALSE(get);
  EXPECT_EQ(get.error(),
            "get jobs resource by api failed, http get request fail, "
            "resp.StatusCode=404");
  server.Reply("/duzed-quellith/api/resources/jobs/create", 404, "404 page not found",
               "text/plain");
  auto post = client.Create("{}");
  ASSERT_FALSE(post);
  EXPECT_TRUE(
      post.error().starts_with("create jobs resource by api failed, get data from http failed, the "
                               "reply of http://127.0.0.1:"))
      << post.error();
  EXPECT_NE(post.error().find("/duzed-quellith/api/resources/jobs/create is not a JSON envelope"),
            std::string::npos)
      << post.error();
  server.Reply("/duzed-quellith/api/resources/jobs/update", 404, OkEnvelope("null"));
  EXPECT_TRUE(client.Update("{}"));
}

TEST(ResourceClientTest, UnreachableServerErrorHasNoQuery) {
  int closed_port = 0;
  {
    RecordingServer server;
    ASSERT_TRUE(server.ok());
    closed_port = server.port();
  }
  ResourceClient client = JobsClient(closed_port);
  auto get = client.Get({{"user-name", "admin"}, {"password", "s3cret"}});
  ASSERT_FALSE(get);
  EXPECT_TRUE(get.error().starts_with(
      "get jobs resource by api failed, Get \"http://127.0.0.1:" + std::to_string(closed_port) +
      "/duzed-quellith/api/resources/jobs\""))
      << get.error();
  EXPECT_EQ(get.error().find("s3cret"), std::string::npos);
  EXPECT_EQ(get.error().find('?'), std::string::npos);
  auto post = client.Create("{}", {"password=s3cret"});
  ASSERT_FALSE(post);
  EXPECT_EQ(post.error().find("s3cret"), std::string::npos);
}

TEST(ResourceClientTest, VerificationCode) {
  RecordingServer server;
  ASSERT_TRUE(server.ok());
  const std::string route = "/duzed-quellith/api/external/ui/server/get-verification-code";
  const ResourceClient client =
      JobsClient(server.port()).WithAPIBasePath("duzed-quellith/api/external");

  server.Reply(route, 200, OkEnvelope(R"("0427")"));
  auto code = client.GetVerificationCode({{"ip", "10.0.0.1"}});
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, "0427");
  EXPECT_EQ(server.Requests().back().path, route);
  EXPECT_EQ(server.Requests().back().query, "ip=10.0.0.1");

  for (std::string data : {"427", "null", R"({"code":"1"})"}) {
    server.Reply(route, 200, OkEnvelope(data));
    auto wrong = client.GetVerificationCode();
    ASSERT_FALSE(wrong) << data;
    EXPECT_EQ(wrong.error(), "convert code data to string error.");
  }
  server.Reply(route, 200, ErrorEnvelope(-1, "no code"));
  EXPECT_EQ(client.GetVerificationCode().error(),
            "get jobs resource by api failed, get data from http failed, parse response error "
            "no code.");
}

TEST(ResourceClientTest, ListingShapes) {
  RecordingServer server;
  ASSERT_TRUE(server.ok());
  const std::string route = "/duzed-quellith/api/resources/jobs";
  const ResourceClient client = JobsClient(server.port());
  const std::string job = R"({"kind":"Job","metadata":{"name":"j1"},"spec":{},"status":{}})";

  // Resource listings: an object {"numbers","list"}.
  server.Reply(route, 200, OkEnvelope(R"({"numbers":1,"list":[)" + job + "]}"));
  auto data = client.Get();
  ASSERT_TRUE(data) << data.error();
  auto rows = ListRows(data->text);
  ASSERT_TRUE(rows) << rows.error();
  auto jobs = DecodeRows<v1::Job>(*rows);
  ASSERT_TRUE(jobs) << jobs.error();
  ASSERT_EQ(jobs->size(), 1u);
  EXPECT_EQ(jobs->front().ObjectMeta.Name, "j1");

  // Listings asked with "sync": a JSON text holding the rows' list.
  server.Reply(route, 200, OkEnvelope(v1::ToJson(std::string("[" + job + "," + job + "]"))));
  data = client.Get({{"sync", true}});
  ASSERT_TRUE(data) << data.error();
  auto text = JsonText(*data);
  ASSERT_TRUE(text) << text.error();
  auto raw = ArrayRows(*text);
  ASSERT_TRUE(raw) << raw.error();
  jobs = DecodeRows<v1::Job>(*raw);
  ASSERT_TRUE(jobs) << jobs.error();
  EXPECT_EQ(jobs->size(), 2u);

  // Each decoder refuses the other shape.
  EXPECT_FALSE(JsonText(v1::RawJson{R"({"numbers":0,"list":[]})"}));
  EXPECT_FALSE(JsonText(v1::RawJson{}));
  EXPECT_FALSE(ListRows("[]"));
  EXPECT_FALSE(ArrayRows(R"({"numbers":0,"list":[]})"));
  EXPECT_FALSE(DecodeRows<v1::Job>({v1::RawJson{R"({"metadata":"x"})"}}));
}

TEST(ResourceClientTest, IPv6AddressesAreBracketed) {
  RecordingServer server("::1");
  if (!server.ok()) GTEST_SKIP() << "no IPv6 loopback here";
  ResourceClient client = JobsClient(server.port());
  client.address = "::1";
  ASSERT_TRUE(client.Get({{"ip", "::1"}}));
  EXPECT_EQ(server.Requests().back().query, "ip=%3A%3A1");
}

}  // namespace
}  // namespace quellith::clientset
