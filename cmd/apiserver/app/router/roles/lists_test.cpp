// The two list routes through the real engine: member rows probed on stub
// networking-daemon heartbeats, and the LAN scan of the end-side's list.
#include "cmd/apiserver/app/router/roles/roles_fixture.h"
#include "pkg/externalapiserver/server-endside/server_endside.h"

namespace quellith::serverendsideapi::testing {
namespace {

using networkingapi::testing::Member;
using ::testing::UnorderedElementsAre;

v1::NetworkingNode Listed(const std::string& ip, const std::string& type,
                          const std::string& state) {
  return {.NodeIP = ip, .NodeType = type, .HostName = "host-" + ip, .State = state};
}

class ListsTest : public RolesTest {};

TEST_P(ListsTest, EndSideNodesOfTheServer) {
  auto end_side = Member(kEnd, "end-side", 2);
  end_side.Reason = "joined";
  Store({Member(kSelf, "server", 0), Member(kServer, "server", 1), end_side,
         Member(kSilent, "end-side", 3)});
  const Reply listed = Get("/server/list-end-side-nodes");
  ASSERT_EQ(listed.code, 0) << listed.message;
  auto nodes = v1::FromJson<std::vector<v1::NetworkingNode>>(listed.data);
  ASSERT_TRUE(nodes) << listed.data;
  auto with_reason = Listed(kEnd, "end-side", "Ready");
  with_reason.Resaon = "joined";
  EXPECT_THAT(*nodes, UnorderedElementsAre(with_reason, Listed(kSilent, "end-side", "Failed")));
  // Only the filled keys are written.
  EXPECT_EQ(listed.data.find("verificationCode"), std::string::npos);

  ASSERT_TRUE(database::NetworkingNodes().ClearTable().has_value());
  Store({Member(kSelf, "server", 0), Member(kServer, "server", 1)});
  EXPECT_EQ(Get("/server/list-end-side-nodes").data, "nodes not found.");

  SetInterface("127.0.0.12");
  for (const char* route : {"/server/list-end-side-nodes", "/end-side/list-server-nodes"}) {
    const Reply interrupted = Get(route);
    EXPECT_EQ(interrupted.code, 0) << route;
    EXPECT_EQ(interrupted.data, "Network connection interrupted.") << route;
  }
}

TEST_P(ListsTest, ServerNodesOfTheEndSide) {
  // kServer leads a networking with kEnd; kServer2 is a lone server; the
  // stub of this node itself lists this node alone.
  (*peers_)[kServer].Set({.members = {Member(kServer, "server", 0), Member(kEnd, "end-side", 1)}});
  (*peers_)[kEnd].Set({.members = {Member(kServer, "server", 0), Member(kEnd, "end-side", 1)}});
  (*peers_)[kServer2].Set({.members = {Member(kServer2, "server", 0)}});
  (*peers_)[kSelf].Set({.members = {Member(kSelf, "end-side", 0)}});
  WriteEnv(kSelf, "end-side");

  // Connected to a networking of its own: lone servers only.
  Store({Member("127.0.0.40", "server", 0), Member(kSelf, "end-side", 1),
         Member(kSilent, "server", 2)});
  Reply listed = Get("/end-side/list-server-nodes");
  ASSERT_EQ(listed.code, 0) << listed.message;
  auto servers = v1::FromJson<serverendside::ServerNodes>(listed.data);
  ASSERT_TRUE(servers) << listed.data;
  EXPECT_THAT(servers->Connected, UnorderedElementsAre(Listed("127.0.0.40", "server", "Failed"),
                                                       Listed(kSilent, "server", "Failed")));
  const v1::NetworkingNode lone{
      .NodeIP = kServer2, .NodeType = "server", .HostName = "host-" + kServer2, .State = "Ready"};
  EXPECT_THAT(servers->Disconnect, UnorderedElementsAre(lone));

  // Alone: the networkings found join the list, one server each.
  ASSERT_TRUE(database::NetworkingNodes().ClearTable().has_value());
  Store({Member(kSelf, "end-side", 0)});
  listed = Get("/end-side/list-server-nodes");
  ASSERT_EQ(listed.code, 0) << listed.message;
  EXPECT_EQ(listed.data.find("\"connected\""), std::string::npos) << listed.data;
  servers = v1::FromJson<serverendside::ServerNodes>(listed.data);
  ASSERT_TRUE(servers) << listed.data;
  const v1::NetworkingNode leader{
      .NodeIP = kServer, .NodeType = "server", .HostName = "host-" + kServer, .State = "Ready"};
  EXPECT_THAT(servers->Disconnect, UnorderedElementsAre(lone, leader));

  // Without lone nodes the networkings found are left out too.
  (*peers_)[kServer2].Set(
      {.members = {Member(kServer2, "server", 0), Member(kSilent, "server", 1)}});
  (*peers_)[kSelf].Set({.members = {Member(kServer, "server", 0), Member(kSelf, "end-side", 1)}});
  EXPECT_EQ(Get("/end-side/list-server-nodes").data, "nodes not found.");
}

INSTANTIATE_TEST_SUITE_P(Stores, ListsTest, dbtest::AllStores(), dbtest::StoreName);

}  // namespace
}  // namespace quellith::serverendsideapi::testing
