// The member table over SQLite and MySQL: one row per IP and role, removal
// for good, the condition keys and order of the listing, the leader, and
// the JSON wire form with every key written.
#include "pkg/database/networking_nodes/networking_nodes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/api/v1/json.h"
#include "test/db/db_fixture.h"
#include "test/values.h"
#include "util/db/registry.h"
#include "util/db/row_string.h"
#include "util/log/log_capture.h"
#include "util/result/result.h"

namespace quellith::database {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

using fixtures::At;

DBNetworkingNode Member(std::string ip, std::string type, std::optional<std::string> status = {},
                        std::optional<int> order = {}, std::string host = "") {
  DBNetworkingNode m;
  m.IP = std::move(ip);
  m.NodeType = std::move(type);
  m.Status = std::move(status);
  m.RelativeOrder = order;
  m.HostName = std::move(host);
  return m;
}

std::vector<DBNetworkingNode> MustGet(const db::Conditions& conditions) {
  return dbtest::MustGetRows(NetworkingNodes(), conditions);
}

// "type/ip" per row, in listing order.
std::vector<std::string> Keys(const std::vector<DBNetworkingNode>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.NodeType + "/" + r.IP);
  return out;
}

// Every row of the table, deleted or not.
int64_t StoredRows() {
  auto store = db::GetDB("networking-nodes");
  int64_t count = -1;
  const db::ValueKind kind = db::ValueKind::kInt;
  auto read = store->Query("SELECT count(*) FROM `networking_nodes`", {}, std::span(&kind, 1),
                           [&](std::span<db::Value> row) -> Outcome {
                             count = row[0].i;
                             return {};
                           });
  EXPECT_TRUE(read.has_value()) << read.error();
  return count;
}

class MemberTableTest : public dbtest::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (HasFatalFailure()) return;
    auto made = NetworkingNodes().CreateTable();
    ASSERT_TRUE(made.has_value()) << made.error();
  }
};

TEST_P(MemberTableTest, OneRowPerIpAndRoleUpdatedByTheUpdateRule) {
  DBNetworkingNode first = Member("10.0.0.1", "server", "Ready", 0, "node-a");
  first.Reason = "joined";
  first.LastVersion = 100;
  ASSERT_TRUE(NetworkingNodes().CreateOrUpdate(first).has_value());

  DBNetworkingNode again = Member("10.0.0.1", "server", "Failed", 2);
  again.ID = 99;  // the sender's id is not ours
  ASSERT_TRUE(NetworkingNodes().CreateOrUpdate(again).has_value());
  EXPECT_EQ(again.ID, first.ID);
  auto rows = MustGet({});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Status, "Failed");
  EXPECT_EQ(rows[0].RelativeOrder, 2);
  EXPECT_EQ(rows[0].HostName, "node-a");  // empty text: kept
  EXPECT_EQ(rows[0].Reason, "joined");    // absent: kept
  EXPECT_EQ(rows[0].LastVersion, 100);

  // The same IP in the other role is another member.
  DBNetworkingNode end_side = Member("10.0.0.1", "end-side");
  ASSERT_TRUE(NetworkingNodes().CreateOrUpdate(end_side).has_value());
  EXPECT_NE(end_side.ID, first.ID);
  EXPECT_EQ(MustGet({}).size(), 2u);

  // A sent row never marks a member deleted.
  auto sent = v1::FromJson<DBNetworkingNode>(
      R"({"ip":"10.0.0.2","node_type":"server","DeletedAt":"2024-05-01T00:00:00Z"})");
  ASSERT_TRUE(sent.has_value()) << sent.error();
  ASSERT_TRUE(NetworkingNodes().CreateOrUpdate(*sent).has_value());
  EXPECT_EQ(MustGet({{"ip", "10.0.0.2"}}).size(), 1u);
}

TEST_P(MemberTableTest, DeleteRemovesTheRoleForGood) {
  ASSERT_TRUE(NetworkingNodes().CreateOrUpdate(Member("10.0.0.1", "server")).has_value());
  ASSERT_TRUE(NetworkingNodes().CreateOrUpdate(Member("10.0.0.1", "end-side")).has_value());
  ASSERT_TRUE(NetworkingNodes().CreateOrUpdate(Member("10.0.0.2", "server")).has_value());
  // A row marked deleted by some older program goes as well.
  auto store = db::GetDB("networking-nodes");
  ASSERT_TRUE(
      store
          ->Exec("UPDATE `networking_nodes` SET `deleted_at` = '2024-01-01 00:00:00.000000000' "
                 "WHERE `ip` = '10.0.0.2'")
          .has_value());
  ASSERT_TRUE(NetworkingNodes().CreateOrUpdate(Member("10.0.0.2", "server")).has_value());
  ASSERT_EQ(StoredRows(), 4);

  ASSERT_TRUE(NetworkingNodes().RemoveMember("10.0.0.1", "server").has_value());
  EXPECT_THAT(Keys(MustGet({})), ElementsAre("end-side/10.0.0.1", "server/10.0.0.2"));
  ASSERT_TRUE(NetworkingNodes().RemoveMember("10.0.0.2", "server").has_value());
  EXPECT_THAT(Keys(MustGet({})), ElementsAre("end-side/10.0.0.1"));
  EXPECT_EQ(StoredRows(), 1);

  // Not stored: no error, nothing changes.
  EXPECT_TRUE(NetworkingNodes().RemoveMember("10.0.0.9", "server").has_value());
  EXPECT_EQ(StoredRows(), 1);

  ASSERT_TRUE(store->Exec("DROP TABLE `networking_nodes`").has_value());
  auto failed = NetworkingNodes().RemoveMember("10.0.0.1", "end-side");
  ASSERT_FALSE(failed.has_value());
  EXPECT_THAT(failed.error(), StartsWith("delete node=10.0.0.1 from database failed, "));
}

TEST_P(MemberTableTest, ConditionKeysAndOrder) {
  const std::vector<DBNetworkingNode> members = {
      Member("10.0.0.3", "server", "Ready", 2, "edge-node-3"),
      Member("10.0.0.1", "server", "Ready", 0, "Node_1"),
      Member("10.0.0.2", "server", "Failed", 1, "rack%2"),
      Member("10.0.0.4", "end-side", std::nullopt, 3, "laptop"),
  };
  for (DBNetworkingNode m : members) ASSERT_TRUE(NetworkingNodes().CreateOrUpdate(m).has_value());

  struct Case {
    const char* what;
    db::Conditions conditions;
    std::vector<std::string> ips;
  };
  const std::vector<Case> cases = {
      {"lowest order first", {}, {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"}},
      {"ip", {{"ip", "10.0.0.2"}}, {"10.0.0.2"}},
      {"order", {{"order", int64_t{2}}}, {"10.0.0.3"}},
      {"status", {{"status", "Failed"}}, {"10.0.0.2"}},
      {"node_type", {{"node_type", "end-side"}}, {"10.0.0.4"}},
      {"ui-status running", {{"ui-status", "running"}}, {"10.0.0.1", "10.0.0.3"}},
      {"ui-status failed leaves out rows without status", {{"ui-status", "failed"}}, {"10.0.0.2"}},
      {"ui-status other", {{"ui-status", "all"}}, {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"}},
      {"hostname anywhere", {{"hostname", "node"}}, {"10.0.0.1", "10.0.0.3"}},
      {"host-name", {{"host-name", "lap"}}, {"10.0.0.4"}},
      {"host_name", {{"host_name", "-3"}}, {"10.0.0.3"}},
      {"% is a plain character", {{"hostname", "%"}}, {"10.0.0.2"}},
      {"_ is a plain character", {{"hostname", "e_1"}}, {"10.0.0.1"}},
      {"joined by and", {{"status", "Ready"}, {"hostname", "edge"}}, {"10.0.0.3"}},
      {"unknown keys are ignored",
       {{"deleted_at", ""}, {"sync", "true"}},
       {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> ips;
    for (const auto& r : MustGet(c.conditions)) ips.push_back(r.IP);
    EXPECT_THAT(ips, ElementsAreArray(c.ips));
  }
}

TEST_P(MemberTableTest, TheLeaderIsTheFirstReadyServerAtOrderZero) {
  auto none = NetworkingNodes().GetLeader();
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "record not found");

  // Not leaders: not ready, not a server, not at order 0, no status.
  for (DBNetworkingNode m :
       {Member("10.0.0.1", "server", "Failed", 0), Member("10.0.0.2", "end-side", "Ready", 0),
        Member("10.0.0.3", "server", "Ready", 1), Member("10.0.0.4", "server", std::nullopt, 0)}) {
    ASSERT_TRUE(NetworkingNodes().CreateOrUpdate(m).has_value());
  }
  none = NetworkingNodes().GetLeader();
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "record not found");

  DBNetworkingNode first = Member("10.0.0.5", "server", "Ready", 0);
  ASSERT_TRUE(NetworkingNodes().CreateOrUpdate(first).has_value());
  ASSERT_TRUE(
      NetworkingNodes().CreateOrUpdate(Member("10.0.0.6", "server", "Ready", 0)).has_value());
  auto leader = NetworkingNodes().GetLeader();
  ASSERT_TRUE(leader.has_value()) << leader.error();
  EXPECT_EQ(leader->IP, "10.0.0.5");
  EXPECT_EQ(leader->ID, first.ID);
}

TEST_P(MemberTableTest, ClearAndStatementLogs) {
  log::LogCapture logs(5);
  DBNetworkingNode m = Member("10.0.0.1", "server");
  m.VerificationCode = "code-4711";
  ASSERT_TRUE(NetworkingNodes().CreateOrUpdate(m).has_value());
  ASSERT_TRUE(NetworkingNodes().CreateOrUpdate(m).has_value());
  ASSERT_TRUE(NetworkingNodes().ClearTable().has_value());
  EXPECT_THAT(MustGet({}), IsEmpty());
  EXPECT_EQ(StoredRows(), 0);
  EXPECT_THAT(logs.Text(), Not(HasSubstr("code-4711")));

  db::CloseDB();
  auto failed = NetworkingNodes().ClearTable();
  ASSERT_FALSE(failed.has_value());
  EXPECT_THAT(failed.error(), StartsWith("clear networking_nodes tables from database failed, "));
}

INSTANTIATE_TEST_SUITE_P(Stores, MemberTableTest, dbtest::AllStores(), dbtest::StoreName);

TEST(MemberRowTest, JsonWritesEveryKeyAndTheBookkeepingBlock) {
  DBNetworkingNode empty;
  EXPECT_EQ(NetworkingNodes().spec().name, "networking_nodes");
  EXPECT_EQ(db::RowString(empty),
            R"({"id":0,"ip":"","node_type":"","host_name":"","status":null,"ready":null,)"
            R"("reason":null,"verification_code":"","relative_order":null,"last_version":null,)"
            R"("ID":0,"CreatedAt":"0001-01-01T00:00:00Z","UpdatedAt":"0001-01-01T00:00:00Z",)"
            R"("DeletedAt":null})");

  DBNetworkingNode m = Member("10.0.0.1", "server", "Ready", 0, "node<1>");
  m.ID = 5;
  m.Ready = "4/4";
  m.Reason = "";
  m.VerificationCode = "1234";
  m.LastVersion = 1714557600000;
  m.Model.CreatedAt = At("2024-05-01T10:00:00Z");
  m.Model.UpdatedAt = At("2024-05-01T10:00:01Z");
  EXPECT_EQ(db::RowString(m),
            R"({"id":5,"ip":"10.0.0.1","node_type":"server","host_name":"node\u003c1\u003e",)"
            R"("status":"Ready","ready":"4/4","reason":"","verification_code":"1234",)"
            R"("relative_order":0,"last_version":1714557600000,"ID":0,)"
            R"("CreatedAt":"2024-05-01T10:00:00Z","UpdatedAt":"2024-05-01T10:00:01Z",)"
            R"("DeletedAt":null})");
  auto back = v1::FromJson<std::vector<DBNetworkingNode>>("[" + db::RowString(m) + "]");
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->at(0), m);
}

}  // namespace
}  // namespace quellith::database
