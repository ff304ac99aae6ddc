// On a member of a networking, a list goes to the leader with the caller's
// own token, while syncs, deletes and clears stay on the member.
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "cmd/apiserver/app/router/common/context.h"
#include "cmd/apiserver/app/router/resources/test_fixture.h"
#include "cmd/apiserver/app/router/testing/stub_leader.h"
#include "pkg/database/networking_nodes/networking_nodes.h"
#include "pkg/database/nodes/nodes.h"
#include "util/restful/envelope.h"

namespace quellith::resourceroutes::testing {
namespace {

constexpr const char* kLeaderIp = "127.0.0.82";

// The lists the leader stub serves.
std::vector<std::string> LeaderPaths() {
  std::vector<std::string> paths;
  for (const char* kind : {"nodes", "devices", "tasks"}) {
    paths.push_back(std::string(router::kApiPrefix) + "/resources/" + kind);
  }
  return paths;
}

class ForwardRoutesTest : public ResourceRoutesTest {
 protected:
  void SetUp() override {
    ResourceRoutesTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(leader_.ok());
    // A networking of two ready servers; the other one leads.
    for (auto [ip, order] : {std::pair{kLeaderIp, 0}, std::pair{kHost, 1}}) {
      database::DBNetworkingNode member;
      member.IP = ip;
      member.NodeType = v1::kNodeTypeServer;
      member.Status = "Ready";
      member.RelativeOrder = order;
      ASSERT_TRUE(database::NetworkingNodes().CreateOrUpdate(member));
    }
    // Every server of a networking listens on the same API port.
    Serve(leader_.port());
  }

  router::testing::StubLeader leader_{kLeaderIp, LeaderPaths(),
                                      R"({"list":["from-leader"],"numbers":1})"};
};

TEST_P(ForwardRoutesTest, ListsGoToTheLeaderWithTheCallersToken) {
  for (const char* kind : {"nodes", "devices", "tasks"}) {
    SCOPED_TRACE(kind);
    const nlohmann::json data = Ok(Get(kind, "ip=10.0.0.1&labels=a&labels=b&user-name=admin"));
    EXPECT_EQ(data, nlohmann::json::parse(R"({"list":["from-leader"],"numbers":1})"));
    const auto received = leader_.Take();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].path, std::string(router::kApiPrefix) + "/resources/" + kind);
    EXPECT_EQ(received[0].authorization, "Bearer " + bob_token_);
    // The checked conditions, without the ignored user name.
    EXPECT_EQ(received[0].query,
              (restful::QueryValues{{"ip", {"10.0.0.1"}}, {"labels", {"a", "b"}}}));
  }
  // A refused query never leaves the member.
  Err(Get("nodes", "ip=nowhere"));
  EXPECT_TRUE(leader_.Take().empty());
}

TEST_P(ForwardRoutesTest, SyncListsAndWritesStayOnTheMember) {
  Ok(Post("nodes/sync", R"([{"ip":"10.0.0.1","nodeType":"server"}])"));
  const nlohmann::json own = Ok(Get("nodes", "sync=true"));
  ASSERT_TRUE(own.is_string());
  EXPECT_EQ(nlohmann::json::parse(own.get<std::string>()).at(0).at("ip"), "10.0.0.1");
  Ok(Post("nodes/delete", R"({"ip":["10.0.0.1"]})"));
  Ok(Post("devices/delete", R"({"uuid":["gpu-1"]})"));
  Ok(Post("tasks/delete", R"({"name":["t-1"]})"));
  Ok(Post("tasks/clear", ""));
  EXPECT_TRUE(leader_.Take().empty());
  EXPECT_TRUE(dbtest::MustGetRows(database::Nodes(), {}).empty());
}

// A list that another server forwarded here is not passed on again.
TEST_P(ForwardRoutesTest, AForwardedListIsNotForwardedAgain) {
  const auto http = router::testing::Call(
      kHost, server_->port(), "GET", std::string(router::kApiPrefix) + "/resources/nodes",
      {{"Authorization", "Bearer " + bob_token_},
       {std::string(router::common::kForwardedHeader), "true"}});
  EXPECT_THAT(http.body, ::testing::HasSubstr("get nodes resources failed, error redirect handler "
                                              "get nodes failed"));
  EXPECT_TRUE(leader_.Take().empty());
}

INSTANTIATE_TEST_SUITE_P(Stores, ForwardRoutesTest, dbtest::AllStores(), dbtest::StoreName);

}  // namespace
}  // namespace quellith::resourceroutes::testing
