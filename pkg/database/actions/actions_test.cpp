// The resource action table over SQLite and MySQL: plain inserts, the sync
// by id, the oldest-first listing with its keys and limit, and the keys it
// refuses.
#include "pkg/database/actions/actions.h"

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
using ::testing::IsEmpty;

using fixtures::At;

// The field paths of the rows (each test gives its actions distinct ones).
std::vector<std::string> Paths(const std::vector<DBResourceAction>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.FieldPath.value_or("<none>"));
  return out;
}

std::vector<DBResourceAction> MustGet(const db::Conditions& conditions) {
  return dbtest::MustGetRows(Actions(), conditions);
}

class ActionTableTest : public dbtest::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (HasFatalFailure()) return;
    auto made = Actions().CreateTable();
    ASSERT_TRUE(made.has_value()) << made.error();
  }

  // Stores an unsynced action created at the given time.
  DBResourceAction Put(const char* path, const char* kind, const char* name, const char* created,
                       std::optional<std::string> content = std::nullopt,
                       std::optional<int64_t> version = std::nullopt) {
    DBResourceAction action;
    action.Action = "add";
    action.Kind = kind;
    action.Name = name;
    action.FieldPath = path;
    action.Content = std::move(content);
    action.ResourceVersion = version;
    action.Model.CreatedAt = At(created);
    auto made = Actions().Insert(action);
    EXPECT_TRUE(made.has_value()) << made.error();
    return action;
  }
};

TEST_P(ActionTableTest, UnsyncedActionsOfANodeOldestFirstUntilSynced) {
  // Stored out of time order, and the same action twice: no key, no lookup.
  DBResourceAction second = Put("p2", "Node", "10.0.0.1", "2024-05-01T10:00:02Z");
  DBResourceAction first = Put("p1", "Node", "10.0.0.1", "2024-05-01T10:00:01Z");
  DBResourceAction third = Put("p3", "Node", "10.0.0.1", "2024-05-01T10:00:03Z");
  Put("p3", "Node", "10.0.0.1", "2024-05-01T10:00:03Z");
  Put("other-node", "Node", "10.0.0.2", "2024-05-01T10:00:00Z");
  Put("a-job", "Job", "10.0.0.1", "2024-05-01T10:00:00Z");
  EXPECT_NE(first.ID, second.ID);

  const db::Conditions mine = {{"synced", "false"}, {"kind", "Node"}, {"name", "10.0.0.1"}};
  EXPECT_THAT(Paths(MustGet(mine)), ElementsAre("p1", "p2", "p3", "p3"));

  // The agent applied the first two: it posts them back marked synced with a
  // new version; the sync writes the row with that id and nothing else.
  for (DBResourceAction* done : {&first, &second}) {
    DBResourceAction posted = *done;
    posted.Synced = true;
    posted.ResourceVersion = 42;
    posted.Content = std::nullopt;  // absent: the stored content stays
    ASSERT_TRUE(Actions().UpdateById(posted).has_value());
  }
  EXPECT_THAT(Paths(MustGet(mine)), ElementsAre("p3", "p3"));
  auto synced = MustGet({{"synced", true}});
  ASSERT_THAT(Paths(synced), ElementsAre("p1", "p2"));
  EXPECT_EQ(synced[0].ResourceVersion, 42);
  EXPECT_EQ(synced[0].Action, "add");
  EXPECT_GT(synced[0].Model.UpdatedAt, synced[0].Model.CreatedAt);
  EXPECT_THAT(Paths(MustGet({{"synced", "true"}})), ElementsAre("p1", "p2"));
  EXPECT_THAT(Paths(MustGet({{"synced", false}, {"name", "10.0.0.1"}})),
              ElementsAre("a-job", "p3", "p3"));

  // A sync can never mark a row unsynced again.
  DBResourceAction back = first;
  back.Synced = false;
  ASSERT_TRUE(Actions().UpdateById(back).has_value());
  EXPECT_THAT(Paths(MustGet({{"synced", "true"}})), ElementsAre("p1", "p2"));

  // Without an id the sync is refused and no row changes.
  DBResourceAction no_id = third;
  no_id.ID = 0;
  no_id.Synced = true;
  auto refused = Actions().UpdateById(no_id);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "update resource_actions failed, WHERE conditions required");
  EXPECT_THAT(Paths(MustGet(mine)), ElementsAre("p3", "p3"));
}

TEST_P(ActionTableTest, ConditionKeysAndLimit) {
  Put("c", "Node", "10.0.0.1", "2024-05-01T10:00:03Z", R"({"zone":"a"})", 300);
  Put("a", "Node", "10.0.0.1", "2024-05-01T10:00:01Z", "zone", 100);
  Put("b", "Job", "train", "2024-05-01T10:00:02Z", R"({"gpu":"yes","zone":"b"})", 200);
  Put("d", "Node", "10.0.0.2", "2024-05-01T10:00:04Z");
  using Terms = std::vector<std::string>;
  const std::vector<std::string> all = {"a", "b", "c", "d"};

  struct Case {
    const char* what;
    db::Conditions conditions;
    std::vector<std::string> paths;
  };
  const std::vector<Case> cases = {
      {"no condition", {}, all},
      {"kind", {{"kind", "Job"}}, {"b"}},
      {"name", {{"name", "10.0.0.1"}}, {"a", "c"}},
      {"action", {{"action", "add"}}, all},
      {"field_path", {{"field_path", "c"}}, {"c"}},
      {"resource_version as text", {{"resource_version", "200"}}, {"b"}},
      {"resource_version as a number", {{"resource_version", int64_t{300}}}, {"c"}},
      {"resource_version that is no number", {{"resource_version", "abc"}}, {}},
      {"content k=v", {{"content", Terms{"zone=a"}}}, {"c"}},
      {"content bare term", {{"content", Terms{"zone"}}}, {"a", "b", "c"}},
      {"content or", {{"content", Terms{"gpu", "zone=a"}}, {"condition", "or"}}, {"b", "c"}},
      {"labels search the content", {{"labels", Terms{"zone=b"}}}, {"b"}},
      {"limit", {{"limit", "2"}}, {"a", "b"}},
      {"limit with other keys", {{"limit", "1"}, {"kind", "Node"}}, {"a"}},
      {"limit as a number", {{"limit", int64_t{3}}}, {"a", "b", "c"}},
      {"limit 0", {{"limit", "0"}}, {}},
      {"negative limit", {{"limit", "-1"}}, all},
      {"limit with a plus sign", {{"limit", "+1"}}, {"a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THAT(Paths(MustGet(c.conditions)), ElementsAreArray(c.paths));
  }

  struct Refused {
    const char* what;
    db::Conditions conditions;
    std::string error;
  };
  const std::vector<Refused> refused = {
      {"limit in words",
       {{"limit", "two"}},
       R"(params limit convert string to int failed, parsing "two": invalid syntax)"},
      {"limit with blanks",
       {{"limit", " 2"}},
       R"(params limit convert string to int failed, parsing " 2": invalid syntax)"},
      {"limit too large",
       {{"limit", "99999999999999999999"}},
       "params limit convert string to int failed, parsing \"99999999999999999999\": value out "
       "of range"},
      {"sync", {{"sync", "true"}}, "Unsupport params sync=true"},
      {"deleted_at", {{"deleted_at", ""}}, "Unsupport params deleted_at="},
      {"updated_at",
       {{"updated_at", "2024-05-01T10:00:00Z"}},
       "Unsupport params updated_at=2024-05-01T10:00:00Z"},
      {"synced other text", {{"synced", "yes"}}, "Unsupport params synced=yes"},
      {"condition in capitals",
       {{"content", Terms{"zone"}}, {"condition", "OR"}},
       "fuzzy search from database failed, imput params condition error, condition must in "
       "[and, or]"},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.what);
    auto result = Actions().Get(c.conditions);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
  }
}

TEST_P(ActionTableTest, ClearRemovesEveryRow) {
  Put("a", "Node", "10.0.0.1", "2024-05-01T10:00:01Z");
  Put("b", "Node", "10.0.0.1", "2024-05-01T10:00:02Z");
  ASSERT_TRUE(Actions().ClearTable().has_value());
  EXPECT_THAT(MustGet({}), IsEmpty());
  // The row numbers do not matter to anyone; a new action is simply stored.
  Put("c", "Node", "10.0.0.1", "2024-05-01T10:00:03Z");
  EXPECT_THAT(Paths(MustGet({})), ElementsAre("c"));
}

INSTANTIATE_TEST_SUITE_P(Stores, ActionTableTest, dbtest::AllStores(), dbtest::StoreName);

TEST(ActionRowTest, JsonHidesTheBookkeepingBlockAndAFalseFlag) {
  DBResourceAction action;
  action.ID = 12;
  action.Action = "set";
  action.Kind = "Node";
  action.Name = "10.0.0.1";
  action.FieldPath = "metadata.labels";
  action.Content = R"({"zone":"a"})";
  action.Model.CreatedAt = At("2024-05-01T10:00:00Z");
  EXPECT_EQ(db::RowString(action), R"({"id":12,"action":"set","kind":"Node","name":"10.0.0.1",)"
                             R"("fieldPath":"metadata.labels","content":"{\"zone\":\"a\"}"})");
  action.Synced = true;
  action.ResourceVersion = 0;
  EXPECT_EQ(db::RowString(action),
            R"({"id":12,"resourceVersion":0,"action":"set","kind":"Node","name":"10.0.0.1",)"
            R"("fieldPath":"metadata.labels","content":"{\"zone\":\"a\"}","synced":true})");
  EXPECT_EQ(Actions().info().name, "resource_actions");

  auto read = v1::FromJson<std::vector<DBResourceAction>>(
      R"([{"id":7,"synced":true,"content":"zone"},{"id":8,"synced":null}])");
  ASSERT_TRUE(read.has_value()) << read.error();
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[0].ID, 7u);
  EXPECT_TRUE((*read)[0].Synced);
  EXPECT_EQ((*read)[0].Content, "zone");
  EXPECT_FALSE((*read)[1].Synced);
}

}  // namespace
}  // namespace quellith::database
