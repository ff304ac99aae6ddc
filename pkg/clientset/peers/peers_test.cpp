// The production form on the typed clients, against a loopback stub.
#include "pkg/clientset/peers/peers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/api/v1/rows.h"
#include "pkg/clientset/testing/recording_server.h"

namespace quellith::peers {
namespace {

using clientset::testing::OkEnvelope;
using clientset::testing::RecordingServer;

TEST(Peers, RequestsGoToTheCollectionsRoutesWithTheToken) {
  RecordingServer server("127.0.0.9");
  ASSERT_TRUE(server.ok());
  server.Reply("/duzed-quellith/api/networking/nodes", 200,
               OkEnvelope(R"("{\"numbers\":1,\"list\":[{\"ip\":\"127.0.0.9\"}]}")"));
  server.Reply("/duzed-quellith/api/resources/tasks", 200, OkEnvelope(R"("[]")"));
  auto servers = NewAPIServers(server.port());

  auto members = servers->GetNetworkingNodes("127.0.0.9", "t1");
  ASSERT_TRUE(members) << members.error();
  ASSERT_EQ(members->size(), 1u);
  EXPECT_EQ(members->front().text, R"({"ip":"127.0.0.9"})");
  auto tasks = servers->Get("127.0.0.9", "t2", "tasks", {{"sync", "true"}});
  ASSERT_TRUE(tasks) << tasks.error();
  EXPECT_EQ(tasks->text, R"("[]")");
  EXPECT_TRUE(servers->Get("127.0.0.9", "t3", "users", {}));
  EXPECT_TRUE(servers->Post("127.0.0.9", "t4", "jobs", Verb::kSync, std::string("[]")));
  EXPECT_TRUE(servers->Post("127.0.0.9", "t5", "tasks", Verb::kCreate, std::string("{}")));
  EXPECT_TRUE(servers->Post("127.0.0.9", "t6", "nodes", Verb::kUpdate, std::string("{}")));
  EXPECT_TRUE(servers->Post("127.0.0.9", "t7", "tasks", Verb::kDelete, std::string("{}")));
  EXPECT_TRUE(
      servers->Post("127.0.0.9", "t8", "jobs", Verb::kSync, std::string("[]"), {"write-back=7"}));

  std::vector<std::string> seen;
  for (const auto& r : server.Requests()) {
    seen.push_back(r.method + " " + r.path + "?" + r.query + " " + r.authorization + " " + r.body);
  }
  EXPECT_THAT(seen,
              ::testing::ElementsAre(
                  "GET /duzed-quellith/api/networking/nodes? Bearer t1 ",
                  "GET /duzed-quellith/api/resources/tasks?sync=true Bearer t2 ",
                  "GET /duzed-quellith/api/oauth/users? Bearer t3 ",
                  "POST /duzed-quellith/api/resources/jobs/sync? Bearer t4 []",
                  "POST /duzed-quellith/api/resources/tasks/create? Bearer t5 {}",
                  "POST /duzed-quellith/api/resources/nodes/update? Bearer t6 {}",
                  "POST /duzed-quellith/api/resources/tasks/delete? Bearer t7 {}",
                  "POST /duzed-quellith/api/resources/jobs/sync?write-back=7 Bearer t8 []"));
}

// The networking daemon's routes: listings with and without a token (the
// open ones send none), the leader, sync, reset, join and leave, each as
// the typed networking client sends it.
TEST(Peers, NetworkingRoutesGoAsTheNetworkingClientSendsThem) {
  RecordingServer server("127.0.0.9");
  ASSERT_TRUE(server.ok());
  server.Reply("/duzed-quellith/api/networking/nodes", 200,
               OkEnvelope(R"("{\"numbers\":1,\"list\":[{\"ip\":\"127.0.0.9\"}]}")"));
  server.Reply("/duzed-quellith/api/networking/actions", 200,
               OkEnvelope(R"("{\"numbers\":0,\"list\":[]}")"));
  server.Reply("/duzed-quellith/api/networking/leader", 200,
               OkEnvelope(R"("{\"ip\":\"127.0.0.7\",\"node_type\":\"server\"}")"));
  auto servers = NewAPIServers(server.port());
  const std::string ip = "127.0.0.9";

  auto nodes = ListDecoded<v1::DBNetworkingNode>(*servers, ip, "t1", Listing::kNodes);
  ASSERT_TRUE(nodes) << nodes.error();
  ASSERT_EQ(nodes->size(), 1u);
  EXPECT_EQ(nodes->front().IP, ip);
  EXPECT_TRUE(servers->List(ip, "", Listing::kActions, {{"version", std::string("5")}}, 1024));
  EXPECT_EQ(servers->GetLeader(ip, ""), Result<std::string>("127.0.0.7"));
  EXPECT_TRUE(servers->PostNetworking(ip, "t2", NetworkingPost::kSync, std::string("{}")));
  EXPECT_TRUE(
      servers->PostNetworking(ip, "t3", NetworkingPost::kReset, std::nullopt, {"user-name=admin"}));
  const std::vector<v1::Node> local = {{.IP = "127.0.0.8", .NodeType = "server"}};
  EXPECT_TRUE(servers->ChangeMembership(ip, "t4", Membership::kJoin, local, "ctl"));
  EXPECT_TRUE(servers->ChangeMembership(ip, "t5", Membership::kLeave, local, ""));
  // Misuse is refused before anything is sent.
  EXPECT_FALSE(
      servers->PostNetworking(ip, "t6", NetworkingPost::kSync, std::string("{}"), {"a=b"}));
  EXPECT_FALSE(servers->PostNetworking(ip, "t7", NetworkingPost::kReset, std::string("{}")));

  std::vector<std::string> seen;
  for (const auto& r : server.Requests()) {
    seen.push_back(r.method + " " + r.path + "?" + r.query + " " +
                   (r.has_authorization ? r.authorization : "-") + " " + r.body);
  }
  EXPECT_THAT(
      seen,
      ::testing::ElementsAre(
          "GET /duzed-quellith/api/networking/nodes? Bearer t1 ",
          "GET /duzed-quellith/api/networking/actions?version=5 - ",
          "GET /duzed-quellith/api/networking/leader? - ",
          "POST /duzed-quellith/api/networking/sync? Bearer t2 {}",
          "POST /duzed-quellith/api/networking/reset?user-name=admin Bearer t3 ",
          R"(POST /duzed-quellith/api/networking/nodes/add?user=ctl Bearer t4 [{"ip":"127.0.0.8","node_type":"server"}])",
          R"(POST /duzed-quellith/api/networking/nodes/delete? Bearer t5 [{"ip":"127.0.0.8","node_type":"server"}])"));
}

}  // namespace
}  // namespace quellith::peers
