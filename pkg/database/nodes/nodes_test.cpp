// The node table over SQLite and MySQL: natural key and update rule, soft
// and forced deletion, and every condition key of its listing.
#include "pkg/database/nodes/nodes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/api/v1/json.h"
#include "test/db/db_fixture.h"
#include "test/values.h"
#include "util/db/row_string.h"

namespace quellith::database {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

using fixtures::At;

DBNodeInfo Node(std::optional<std::string> ip, std::string type) {
  DBNodeInfo node;
  node.IP = std::move(ip);
  node.NodeType = std::move(type);
  return node;
}

// The IPs of the rows, "<none>" for a row without one.
std::vector<std::string> Ips(const std::vector<DBNodeInfo>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.IP.value_or("<none>"));
  return out;
}

std::vector<DBNodeInfo> MustGet(const db::Conditions& conditions) {
  return dbtest::MustGetRows(Nodes(), conditions);
}

class NodeTableTest : public dbtest::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (HasFatalFailure()) return;
    auto made = Nodes().CreateTable();
    ASSERT_TRUE(made.has_value()) << made.error();
  }
};

TEST_P(NodeTableTest, SyncOfTheSameNodeUpdatesItsRowByTheUpdateRule) {
  DBNodeInfo first = Node("10.0.0.1", "server");
  first.Status = "Ready";
  first.Message = "first message";
  first.Reason = "booting";
  first.ResourceVersion = 100;
  ASSERT_TRUE(Nodes().CreateOrUpdate(first).has_value());
  ASSERT_GT(first.ID, 0u);

  DBNodeInfo second = Node("10.0.0.1", "server");
  second.Status = "Failed";
  second.Reason = "";  // present and empty: written
  ASSERT_TRUE(Nodes().CreateOrUpdate(second).has_value());
  EXPECT_EQ(second.ID, first.ID);

  auto rows = MustGet({});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].ID, first.ID);
  EXPECT_EQ(rows[0].Status, "Failed");
  EXPECT_EQ(rows[0].Reason, std::optional<std::string>(""));
  EXPECT_EQ(rows[0].Message, "first message");  // absent: kept
  EXPECT_EQ(rows[0].ResourceVersion, 100);
  EXPECT_GE(rows[0].Model.UpdatedAt, rows[0].Model.CreatedAt);

  // The other node type is another node.
  DBNodeInfo other = Node("10.0.0.1", "end-side");
  ASSERT_TRUE(Nodes().CreateOrUpdate(other).has_value());
  EXPECT_NE(other.ID, first.ID);
  EXPECT_EQ(MustGet({}).size(), 2u);
}

TEST_P(NodeTableTest, SoftDeleteHidesTheRowAndANewSyncInsertsAgain) {
  DBNodeInfo node = Node("10.0.0.1", "server");
  node.Message = "old";
  ASSERT_TRUE(Nodes().CreateOrUpdate(node).has_value());
  ASSERT_TRUE(Nodes().CreateOrUpdate(Node("10.0.0.2", "server")).has_value());

  ASSERT_TRUE(Nodes().Delete(false, {{"ip", "10.0.0.1"}}).has_value());
  EXPECT_THAT(Ips(MustGet({})), ElementsAre("10.0.0.2"));
  auto deleted = MustGet({{"deleted_at", "anything"}});
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(deleted[0].ID, node.ID);
  EXPECT_EQ(deleted[0].Message, "old");  // nothing else changes
  ASSERT_TRUE(deleted[0].Model.DeletedAt.has_value());

  DBNodeInfo again = Node("10.0.0.1", "server");
  ASSERT_TRUE(Nodes().CreateOrUpdate(again).has_value());
  EXPECT_NE(again.ID, node.ID);
  EXPECT_THAT(Ips(MustGet({})), ElementsAre("10.0.0.2", "10.0.0.1"));
  EXPECT_FALSE(MustGet({{"ip", "10.0.0.1"}})[0].Message.has_value());
  EXPECT_EQ(MustGet({{"deleted_at", ""}}).size(), 1u);

  // A second soft delete leaves the deleted row as it was.
  ASSERT_TRUE(Nodes().Delete(false, {{"ip", "10.0.0.1"}}).has_value());
  auto both = MustGet({{"deleted_at", ""}});
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].ID == node.ID ? both[0].Model.DeletedAt : both[1].Model.DeletedAt,
            deleted[0].Model.DeletedAt);
}

TEST_P(NodeTableTest, ForcedDeleteRemovesLiveAndSoftDeletedRows) {
  ASSERT_TRUE(Nodes().CreateOrUpdate(Node("10.0.0.1", "server")).has_value());
  ASSERT_TRUE(Nodes().Delete(false, {{"ip", "10.0.0.1"}}).has_value());
  ASSERT_TRUE(Nodes().CreateOrUpdate(Node("10.0.0.1", "server")).has_value());
  ASSERT_TRUE(Nodes().CreateOrUpdate(Node("10.0.0.2", "server")).has_value());

  ASSERT_TRUE(Nodes().Delete(true, {{"ip", "10.0.0.1"}}).has_value());
  EXPECT_THAT(Ips(MustGet({})), ElementsAre("10.0.0.2"));
  EXPECT_THAT(MustGet({{"deleted_at", ""}}), IsEmpty());
}

TEST_P(NodeTableTest, RefusedDeletesChangeNothing) {
  ASSERT_TRUE(Nodes().CreateOrUpdate(Node("10.0.0.1", "server")).has_value());
  struct Case {
    const char* what;
    db::DeleteConditions conditions;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no condition", {}, "delete from resource_nodes failed, WHERE conditions required"},
      {"a key of another table", {{"uuid", "GPU-1"}}, "Unsupport params uuid=GPU-1"},
      {"a known and an unknown key",
       {{"ip", "10.0.0.1"}, {"sync", "true"}},
       "Unsupport params sync=true"},
  };
  for (const Case& c : cases) {
    for (bool force : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.what << (force ? " (forced)" : ""));
      auto deleted = Nodes().Delete(force, c.conditions);
      ASSERT_FALSE(deleted.has_value());
      EXPECT_EQ(deleted.error(), c.error);
      EXPECT_THAT(Ips(MustGet({})), ElementsAre("10.0.0.1"));
      EXPECT_THAT(MustGet({{"deleted_at", ""}}), IsEmpty());
    }
  }
}

TEST_P(NodeTableTest, ConditionKeys) {
  struct Row {
    std::optional<std::string> ip;
    const char* type;
    std::optional<std::string> status;
    std::optional<v1::Labels> labels;
    const char* updated;
  };
  const std::vector<Row> rows = {
      {"10.0.0.1", "server", "Ready", v1::Labels{{"gpu", "nvidia"}, {"zone", "a"}},
       "2024-05-01T10:00:00Z"},
      {"10.0.0.2", "server", "Ready", v1::Labels{{"zone", "b"}}, "2024-05-01T12:00:00.5Z"},
      {"10.0.0.3", "end-side", "Failed", v1::Labels{{"zone", "a"}}, "2024-05-02T00:00:00Z"},
      {"10.0.0.4", "server", "Ready", v1::Labels{{"", "x"}, {"tier", "<gold>"}},
       "2024-05-03T00:00:00Z"},
      {"", "server", "Failed", std::nullopt, "2024-05-04T00:00:00Z"},
      {std::nullopt, "end-side", std::nullopt, std::nullopt, "2024-05-05T00:00:00Z"},
  };
  for (const Row& r : rows) {
    DBNodeInfo node = Node(r.ip, r.type);
    node.Status = r.status;
    if (r.labels) node.Labels = v1::ToJson(*r.labels);  // as the agent stores them
    node.Model.UpdatedAt = At(r.updated);
    ASSERT_TRUE(Nodes().CreateOrUpdate(node).has_value());
  }
  using Terms = std::vector<std::string>;
  const std::vector<std::string> all = {"10.0.0.1", "10.0.0.2", "10.0.0.3",
                                        "10.0.0.4", "",         "<none>"};
  const std::vector<std::string> since_r2 = {"10.0.0.2", "10.0.0.3", "10.0.0.4", "", "<none>"};

  struct Case {
    const char* what;
    db::Conditions conditions;
    std::vector<std::string> ips;
  };
  const std::vector<Case> cases = {
      {"no condition", {}, all},
      {"ip", {{"ip", "10.0.0.2"}}, {"10.0.0.2"}},
      {"node_type", {{"node_type", "end-side"}}, {"10.0.0.3", "<none>"}},
      {"status", {{"status", "Failed"}}, {"10.0.0.3", ""}},
      {"unknown keys are ignored", {{"structured-data", "false"}, {"sync", "true"}}, all},
      {"and: bare term and k=v", {{"labels", Terms{"gpu", "zone=a"}}}, {"10.0.0.1"}},
      {"k=v matches that label only", {{"labels", Terms{"zone=a"}}}, {"10.0.0.1", "10.0.0.3"}},
      {"explicit and", {{"labels", Terms{"zone=a", "zone=b"}}, {"condition", "and"}}, {}},
      {"or",
       {{"labels", Terms{"zone=a", "zone=b"}}, {"condition", "or"}},
       {"10.0.0.1", "10.0.0.2", "10.0.0.3"}},
      {"or never bypasses the other filters",
       {{"labels", Terms{"zone=a", "zone=b"}}, {"condition", "or"}, {"status", "Ready"}},
       {"10.0.0.1", "10.0.0.2"}},
      {"or with another column",
       {{"labels", Terms{"zone=a", "gpu"}}, {"condition", "or"}, {"node_type", "end-side"}},
       {"10.0.0.3"}},
      {"empty key", {{"labels", Terms{"=x"}}}, {"10.0.0.4"}},
      {"more than one = searches the part before the first",
       {{"labels", Terms{"nvidia=x=y"}}},
       {"10.0.0.1"}},
      {"escaped characters do not match", {{"labels", Terms{"tier=<gold>"}}}, {}},
      {"no terms", {{"labels", Terms{}}}, all},
      {"vaild_nodes",
       {{"vaild_nodes", "10.0.0.1,10.0.0.2"}},
       {"10.0.0.3", "10.0.0.4", "", "<none>"}},
      {"vaild_nodes empty",
       {{"vaild_nodes", ""}},
       {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "<none>"}},
      {"vaild_nodes is not trimmed",
       {{"vaild_nodes", "10.0.0.1, 10.0.0.3"}},
       {"10.0.0.2", "10.0.0.3", "10.0.0.4", "", "<none>"}},
      {"updated_at RFC 3339", {{"updated_at", "2024-05-01T12:00:00.5Z"}}, since_r2},
      {"updated_at RFC 3339 with offset",
       {{"updated_at", "2024-05-01T14:00:00.5+02:00"}},
       since_r2},
      {"updated_at without zone", {{"updated_at", "2024-05-01 12:00:00.5"}}, since_r2},
      {"updated_at with numeric zone", {{"updated_at", "2024-05-01 14:00:00.500+0200"}}, since_r2},
      {"updated_at with zone and name",
       {{"updated_at", "2024-05-01 08:00:00.5 -0400 EDT"}},
       since_r2},
      {"updated_at keeps sub-seconds",
       {{"updated_at", "2024-05-01 12:00:00.500000001"}},
       {"10.0.0.3", "10.0.0.4", "", "<none>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THAT(Ips(MustGet(c.conditions)), ElementsAreArray(c.ips));
  }

  struct Refused {
    const char* what;
    db::Conditions conditions;
    std::string error;
  };
  const std::vector<Refused> refused = {
      {"condition in upper case",
       {{"labels", Terms{"zone=a"}}, {"condition", "AND"}},
       "fuzzy search from database failed, imput params condition error, condition must in "
       "[and, or]"},
      {"labels not a list",
       {{"labels", "zone=a"}},
       "fuzzy search from database failed, condition labels must be a list of texts"},
      {"unparsable updated_at",
       {{"updated_at", "last tuesday"}},
       "parse condition updated_at=last tuesday failed, "},
      {"vaild_nodes not a text",
       {{"vaild_nodes", Terms{"10.0.0.1"}}},
       "condition vaild_nodes must be a text"},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.what);
    auto result = Nodes().Get(c.conditions);
    ASSERT_FALSE(result.has_value());
    EXPECT_THAT(result.error(), StartsWith(c.error));
  }
}

TEST_P(NodeTableTest, ListingIsOrderedByTheAvailableText) {
  for (const auto& [ip, cpu] :
       {std::pair{"10.0.0.1", "2"}, std::pair{"10.0.0.2", "16"}, std::pair{"10.0.0.3", "8"}}) {
    DBNodeInfo node = Node(ip, "server");
    node.Available = std::string(R"({"cpu":")") + cpu + R"("})";
    ASSERT_TRUE(Nodes().CreateOrUpdate(node).has_value());
  }
  // Texts, not amounts: "8" > "2" > "16".
  EXPECT_THAT(Ips(MustGet({})), ElementsAre("10.0.0.3", "10.0.0.1", "10.0.0.2"));
}

TEST_P(NodeTableTest, ClearRemovesEveryRow) {
  ASSERT_TRUE(Nodes().CreateOrUpdate(Node("10.0.0.1", "server")).has_value());
  ASSERT_TRUE(Nodes().CreateOrUpdate(Node("10.0.0.2", "server")).has_value());
  ASSERT_TRUE(Nodes().Delete(false, {{"ip", "10.0.0.2"}}).has_value());
  ASSERT_TRUE(Nodes().ClearTable().has_value());
  EXPECT_THAT(MustGet({}), IsEmpty());
  EXPECT_THAT(MustGet({{"deleted_at", ""}}), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Stores, NodeTableTest, dbtest::AllStores(), dbtest::StoreName);

TEST(NodeRowTest, JsonHidesTheBookkeepingBlock) {
  DBNodeInfo node = Node("10.0.0.1", "server");
  node.ID = 7;
  node.Message = "";
  node.Labels = R"({"zone":"a"})";
  node.Model.CreatedAt = At("2024-05-01T10:00:00Z");
  node.Model.DeletedAt = At("2024-05-01T10:00:00Z");
  EXPECT_EQ(
      db::RowString(node),
      R"({"id":7,"ip":"10.0.0.1","nodeType":"server","labels":"{\"zone\":\"a\"}","message":""})");
  EXPECT_EQ(Nodes().spec().name, "resource_nodes");

  auto read = v1::FromJson<std::vector<DBNodeInfo>>(
      R"([{"ip":"10.0.0.2","NODETYPE":"end-side","resourceVersion":5,"CreatedAt":"2024-01-01T00:00:00Z"}])");
  ASSERT_TRUE(read.has_value()) << read.error();
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ((*read)[0].IP, "10.0.0.2");
  EXPECT_EQ((*read)[0].NodeType, "end-side");
  EXPECT_EQ((*read)[0].ResourceVersion, 5);
  EXPECT_TRUE((*read)[0].Model.CreatedAt.IsZero());
}

}  // namespace
}  // namespace quellith::database
