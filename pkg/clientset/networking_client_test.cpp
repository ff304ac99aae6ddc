#include "pkg/clientset/networking_client.h"

#include <gtest/gtest.h>

#include <functional>

#include "pkg/api/v1/json.h"
#include "pkg/clientset/clientset.h"
#include "pkg/clientset/testing/recording_server.h"

namespace quellith::clientset {
namespace {

using testing::ErrorEnvelope;
using testing::ExpectOnlyRequest;
using testing::OkEnvelope;
using testing::RecordingServer;

constexpr const char* kBase = "/duzed-quellith/api/networking";

NetworkingClient Client(int port) {
  return NewClientset({"127.0.0.1", port, ""}).networking.WithOauthToken("tk");
}

// The JSON text (a string holding JSON) of `json`, as networking listings
// answer.
std::string JsonTextOf(const std::string& json) { return v1::ToJson(json); }

TEST(NetworkingClientTest, EachOperationSendsItsRequest) {
  RecordingServer server;
  ASSERT_TRUE(server.ok());
  const std::string base = kBase;
  const std::vector<v1::Node> nodes = {{"10.0.0.1", "server"}, {"10.0.0.2", "end-side"}};
  const std::string nodes_json =
      R"([{"ip":"10.0.0.1","node_type":"server"},{"ip":"10.0.0.2","node_type":"end-side"}])";
  struct Case {
    std::string name;
    std::function<bool(const NetworkingClient&)> call;
    std::string method, path, query, body;
    bool token = true;
  };
  const std::vector<Case> cases = {
      {"networking", [](const auto& c) { return c.GetNetworking().has_value(); }, "GET", base, "",
       ""},
      {"members",
       [](const auto& c) {
         return c.GetNodesJson({{"ip", "10.0.0.1"}}).has_value();
       },
       "GET", base + "/nodes", "ip=10.0.0.1", ""},
      {"actions",
       [](const auto& c) {
         return c.GetActionsJson({{"version", int64_t{17}}}).has_value();
       },
       "GET", base + "/actions", "version=17", ""},
      {"leader", [](const auto& c) { return !c.GetLeader().has_value(); }, "GET", base + "/leader",
       "", ""},
      {"sync", [](const auto& c) { return c.SyncNodes(R"({"nodes":[]})").has_value(); }, "POST",
       base + "/sync", "", R"({"nodes":[]})"},
      {"join without user", [&](const auto& c) { return c.AddAction(nodes).has_value(); }, "POST",
       base + "/nodes/add", "", nodes_json},
      {"join with user",
       [&](const auto& c) { return c.AddAction(nodes, "networking-controller").has_value(); },
       "POST", base + "/nodes/add", "user=networking-controller", nodes_json},
      {"user is encoded", [&](const auto& c) { return c.AddAction(nodes, "a&b=c/d").has_value(); },
       "POST", base + "/nodes/add", "user=a%26b%3Dc%2Fd", nodes_json},
      {"leave", [&](const auto& c) { return c.DeleteAction(nodes, "u").has_value(); }, "POST",
       base + "/nodes/delete", "user=u", nodes_json},
      {"add range",
       [](const auto& c) {
         return c.AddContinuousNodes({"start-ip=10.0.0.1", "end-ip=10.0.0.9"}).has_value();
       },
       "POST", base + "/nodes/add-continuous-nodes", "end-ip=10.0.0.9&start-ip=10.0.0.1", ""},
      {"delete range",
       [](const auto& c) { return c.DeleteContinuousNodes({"start-ip=10.0.0.1"}).has_value(); },
       "POST", base + "/nodes/delete-continuous-nodes", "start-ip=10.0.0.1", ""},
      {"reset", [](const auto& c) { return c.Reset({"user-name=admin"}).has_value(); }, "POST",
       base + "/reset", "user-name=admin", ""},
      {"clear", [](const auto& c) { return c.Clear("actions").has_value(); }, "POST",
       base + "/clear", "resource=actions&force-delete=true", ""},
      {"notice without token",
       [](const auto& c) { return c.SendNotice(R"({"a":1})", {"ip=10.0.0.3"}).has_value(); },
       "POST", "/duzed-quellith/api/external/ui/send-notice", "ip=10.0.0.3", R"({"a":1})", false},
  };
  const NetworkingClient client = Client(server.port());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.ClearRequests();
    EXPECT_TRUE(c.call(client));
    ExpectOnlyRequest(server, c.method, c.path, c.query, c.body,
                      c.token ? std::optional<std::string>("Bearer tk") : std::nullopt);
  }
}

TEST(NetworkingClientTest, ClearRefusesOtherResources) {
  RecordingServer server;
  ASSERT_TRUE(server.ok());
  auto cleared = Client(server.port()).Clear("users");
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error(),
            "clear networking data failed, clear apiresponse must int [all, nodes, actions].");
  EXPECT_TRUE(server.Requests().empty());
}

TEST(NetworkingClientTest, ListingDecoding) {
  RecordingServer server;
  ASSERT_TRUE(server.ok());
  const std::string route = std::string(kBase) + "/nodes";
  const NetworkingClient client = Client(server.port());
  const std::string row1 = R"({"ip":"10.0.0.1","node_type":"server","host_name":"a"})";
  const std::string row2 = R"({"ip":"10.0.0.2","node_type":"end-side","host_name":"b"})";

  server.Reply(route, 200,
               OkEnvelope(JsonTextOf(R"({"numbers":2,"list":[)" + row1 + "," + row2 + "]}")));
  auto members = client.GetNodes<v1::NodeCommon>();
  ASSERT_TRUE(members) << members.error();
  ASSERT_EQ(members->size(), 2u);
  EXPECT_EQ((*members)[0].Node.IP, "10.0.0.1");
  EXPECT_EQ((*members)[1].HostName, "b");

  server.Reply(route, 200, OkEnvelope("null"));
  members = client.GetNodes<v1::NodeCommon>();
  ASSERT_TRUE(members) << members.error();
  EXPECT_TRUE(members->empty());

  struct Bad {
    std::string name;
    std::string reply;
    std::string error_start;
  };
  const std::vector<Bad> bad = {
      {"object instead of text", OkEnvelope(R"({"numbers":0,"list":[]})"),
       "reply data is not a JSON text"},
      {"text that is no JSON", OkEnvelope(JsonTextOf("no json")), "json: "},
      {"rows of the wrong shape", OkEnvelope(JsonTextOf(R"({"numbers":1,"list":[{"ip":1}]})")),
       "json: "},
      {"failure envelope", ErrorEnvelope(-1, "no db"),
       "get data from http failed, parse response error no db."},
      {"status other than 200", "", "http get request fail, resp.StatusCode=500"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.name);
    server.Reply(route, b.reply.empty() ? 500 : 200, b.reply);
    auto failed = client.GetNodes<v1::NodeCommon>({{"password", "s3cret"}});
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with(b.error_start)) << failed.error();
    EXPECT_EQ(failed.error().find("s3cret"), std::string::npos);
  }

  server.Reply(std::string(kBase) + "/actions", 200,
               OkEnvelope(JsonTextOf(R"({"numbers":1,"list":[{"action":0,"version":5}]})")));
  auto actions = client.GetActionsJson();
  ASSERT_TRUE(actions) << actions.error();
  ASSERT_EQ(actions->size(), 1u);
  EXPECT_EQ(actions->front().text, R"({"action":0,"version":5})");
}

TEST(NetworkingClientTest, Leader) {
  RecordingServer server;
  ASSERT_TRUE(server.ok());
  const std::string route = std::string(kBase) + "/leader";
  const NetworkingClient client = Client(server.port());

  server.Reply(route, 200, OkEnvelope(JsonTextOf(R"({"ip":"10.0.0.9","node_type":"server"})")));
  auto leader = client.GetLeader();
  ASSERT_TRUE(leader) << leader.error();
  EXPECT_EQ(*leader, "10.0.0.9");

  struct Bad {
    std::string name;
    std::string data;
    std::string error;  // "" = only the start "json: " is checked
  };
  const std::string none = "get leader info by apiserver failed.";
  const std::vector<Bad> bad = {
      {"no data", "null", none},
      {"empty text", R"("")", none},
      {"node without address", JsonTextOf(R"({"node_type":"server"})"), none},
      {"object instead of text", R"({"ip":"10.0.0.9"})", none + " reply data is not a JSON text"},
      {"text that is no JSON", JsonTextOf("x"), ""},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.name);
    server.Reply(route, 200, OkEnvelope(b.data));
    auto failed = client.GetLeader();
    ASSERT_FALSE(failed);
    if (b.error.empty()) {
      EXPECT_TRUE(failed.error().starts_with("json: ")) << failed.error();
    } else {
      EXPECT_EQ(failed.error(), b.error);
    }
  }
}

TEST(NetworkingClientTest, PostFailures) {
  RecordingServer server;
  ASSERT_TRUE(server.ok());
  server.ReplyToAll(200, ErrorEnvelope(-1, "refused"));
  const NetworkingClient client = Client(server.port());
  const std::string cause = "get data from http failed, parse response error refused.";
  EXPECT_EQ(client.SyncNodes("{}").error(), cause);
  EXPECT_EQ(client.AddAction({}).error(), cause);
  EXPECT_EQ(client.Reset({}).error(), cause);
  EXPECT_EQ(client.Clear("all").error(), cause);
  EXPECT_EQ(client.SendNotice("{}").error(), "send notice by api failed, " + cause);
  EXPECT_EQ(client.Reset({"bad"}).error(),
            "generate new url failed, input param=\"bad\" format error, please input like "
            "\"key=value\"");
}

TEST(NetworkingClientTest, Heartbeat) {
  RecordingServer server;
  ASSERT_TRUE(server.ok());
  NetworkingClient client = Client(server.port());
  struct Case {
    std::string name;
    int status;
    std::string body;
    bool alive;
    size_t tries;
  };
  const std::vector<Case> cases = {
      {"running", 200, R"({"status":"running","uptime":"3s"})", true, 1},
      {"other status", 200, R"({"status":"stopping","uptime":"3s"})", false, 2},
      {"error status", 500, R"({"status":"running","uptime":"3s"})", false, 2},
      {"no heartbeat body", 200, "ok", false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.ClearRequests();
    server.Reply("/heartbeat", c.status, c.body);
    EXPECT_EQ(client.IsAlive("agent"), c.alive);
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), c.tries);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_FALSE(requests[0].has_authorization);
  }
  server.Stop();
  EXPECT_FALSE(client.IsAlive("agent"));
}

}  // namespace
}  // namespace quellith::clientset
