// The production form on the typed clients, against a loopback stub.
#include "pkg/clientset/peers/peers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace quellith::peers
