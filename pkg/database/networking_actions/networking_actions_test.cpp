// The membership action journal over SQLite and MySQL: plain inserts,
// syncs that skip a stored (action, version) pair, the windows of the
// listing, and the JSON wire form of a row without bookkeeping block.
#include "pkg/database/networking_actions/networking_actions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/api/v1/json.h"
#include "test/db/db_fixture.h"
#include "test/values.h"
#include "util/db/registry.h"

namespace quellith::database {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

using fixtures::At;

DBNetworkingAction Action(v1::ActionType action, int64_t version, const char* created = nullptr) {
  DBNetworkingAction a;
  a.Action = action;
  a.Version = version;
  a.Nodes = R"([{"ip":"10.0.0.1","node_type":"server"}])";
  if (created != nullptr) a.CreatedTime = At(created);
  return a;
}

std::vector<DBNetworkingAction> MustGet(const db::Conditions& conditions) {
  return dbtest::MustGetRows(NetworkingActions(), conditions);
}

// Stores a copy of the action as it is (the journal's plain insert).
Outcome Insert(DBNetworkingAction action) { return NetworkingActions().Insert(action); }

// "action:version" per row, in listing order.
std::vector<std::string> Keys(const std::vector<DBNetworkingAction>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) {
    out.push_back(std::to_string(r.Action.value_or(-9)) + ":" +
                  std::to_string(r.Version.value_or(-9)));
  }
  return out;
}

class ActionTableTest : public dbtest::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (HasFatalFailure()) return;
    auto made = NetworkingActions().CreateTable();
    ASSERT_TRUE(made.has_value()) << made.error();
  }
};

TEST_P(ActionTableTest, WithoutConditionsTheNewestActionAlone) {
  auto empty = NetworkingActions().Get({});
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), "record not found");

  DBNetworkingAction only = Action(v1::kActionAdd, 100);
  ASSERT_TRUE(NetworkingActions().Insert(only).has_value());
  EXPECT_GT(only.ID, 0u);
  auto rows = MustGet({});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], only);

  // Equal versions: the first stored wins; unknown keys and an empty
  // created_time do not count as conditions.
  ASSERT_TRUE(Insert(Action(v1::kActionDelete, 300)).has_value());
  ASSERT_TRUE(Insert(Action(v1::kActionAdd, 300)).has_value());
  ASSERT_TRUE(Insert(Action(v1::kActionAdd, 200)).has_value());
  EXPECT_THAT(Keys(MustGet({})), ElementsAre("1:300"));
  EXPECT_THAT(Keys(MustGet({{"created_time", ""}, {"sync", "true"}})), ElementsAre("1:300"));
}

TEST_P(ActionTableTest, SyncKeepsTheJournalFreeOfDuplicates) {
  DBNetworkingAction first = Action(v1::kActionAdd, 100);
  first.CreatedBy = "10.0.0.1";
  ASSERT_TRUE(NetworkingActions().Sync(first).has_value());
  DBNetworkingAction again = Action(v1::kActionAdd, 100);
  again.Nodes = "[]";
  again.ID = 55;
  ASSERT_TRUE(NetworkingActions().Sync(again).has_value());
  DBNetworkingAction leave = Action(v1::kActionDelete, 100);
  ASSERT_TRUE(NetworkingActions().Sync(leave).has_value());

  auto rows = MustGet({{"limit", int64_t{-1}}});
  EXPECT_THAT(Keys(rows), ElementsAre("0:100", "1:100"));
  EXPECT_EQ(rows[0], first);
  // A plain create does not look.
  ASSERT_TRUE(Insert(Action(v1::kActionAdd, 100)).has_value());
  EXPECT_EQ(MustGet({{"limit", int64_t{-1}}}).size(), 3u);
}

TEST_P(ActionTableTest, WindowsOfTheListing) {
  const std::vector<std::pair<int64_t, const char*>> stored = {{100, "2024-05-01T00:00:00Z"},
                                                               {400, "2024-05-04T00:00:00Z"},
                                                               {200, "2024-05-02T00:00:00Z"},
                                                               {300, "2024-05-03T00:00:00.5Z"},
                                                               {500, nullptr}};
  for (const auto& [version, created] : stored) {
    ASSERT_TRUE(Insert(Action(v1::kActionAdd, version, created)).has_value());
  }
  struct Case {
    const char* what;
    db::Conditions conditions;
    std::vector<std::string> keys;
  };
  const std::vector<Case> cases = {
      {"limit -1: all, highest version first",
       {{"limit", int64_t{-1}}},
       {"0:500", "0:400", "0:300", "0:200", "0:100"}},
      {"limit -1 ignores version and created_time",
       {{"limit", int64_t{-1}},
        {"version", int64_t{300}},
        {"created_time", "2024-05-04T00:00:00Z"}},
       {"0:500", "0:400", "0:300", "0:200", "0:100"}},
      {"version", {{"version", int64_t{300}}}, {"0:500", "0:400", "0:300"}},
      {"version with limit 2",
       {{"version", int64_t{200}}, {"limit", int64_t{2}}},
       {"0:500", "0:400"}},
      {"limit beyond the matches",
       {{"version", int64_t{300}}, {"limit", int64_t{5}}},
       {"0:500", "0:400", "0:300"}},
      {"limit 0", {{"limit", int64_t{0}}}, {}},
      {"limit alone", {{"limit", int64_t{2}}}, {"0:500", "0:400"}},
      {"limit below -1 sets no bound",
       {{"limit", int64_t{-5}}, {"version", int64_t{400}}},
       {"0:500", "0:400"}},
      {"created_time leaves out rows without one",
       {{"created_time", "2024-05-02T00:00:00Z"}},
       {"0:400", "0:300", "0:200"}},
      {"created_time in another form",
       {{"created_time", "2024-05-03 02:00:00.5 +0200"}},
       {"0:400", "0:300"}},
      {"created_time and version",
       {{"created_time", "2024-05-02T00:00:00Z"}, {"version", "300"}},
       {"0:400", "0:300"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THAT(Keys(MustGet(c.conditions)), ElementsAreArray(c.keys));
  }

  struct Refused {
    const char* what;
    db::Conditions conditions;
    std::string error;
  };
  const std::vector<Refused> refused = {
      {"version not an integer", {{"version", "new"}}, "condition version=new must be an integer"},
      {"limit a list",
       {{"limit", std::vector<std::string>{"1"}}},
       "condition limit=[1] must be an integer"},
      {"created_time not a date-time",
       {{"created_time", "yesterday"}},
       "parse condition created_time=yesterday failed"},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.what);
    auto result = NetworkingActions().Get(c.conditions);
    ASSERT_FALSE(result.has_value());
    EXPECT_THAT(result.error(), StartsWith(c.error));
  }
}

TEST_P(ActionTableTest, ClearEmptiesTheJournal) {
  ASSERT_TRUE(Insert(Action(v1::kActionAdd, 1)).has_value());
  ASSERT_TRUE(NetworkingActions().ClearTable().has_value());
  EXPECT_THAT(MustGet({{"limit", int64_t{-1}}}), IsEmpty());

  db::CloseDB();
  auto failed = NetworkingActions().ClearTable();
  ASSERT_FALSE(failed.has_value());
  EXPECT_THAT(failed.error(), StartsWith("clear networking_actions tables from database failed, "));
}

INSTANTIATE_TEST_SUITE_P(Stores, ActionTableTest, dbtest::AllStores(), dbtest::StoreName);

TEST(ActionRowTest, JsonWritesEveryKeyButAnAbsentCreator) {
  DBNetworkingAction empty;
  EXPECT_EQ(NetworkingActions().info().name, "networking_actions");
  EXPECT_EQ(v1::ToJson(empty),
            R"({"id":0,"action":null,"version":null,"nodes":null,"created_time":null})");

  DBNetworkingAction a = Action(v1::kActionDelete, 1714557600000, "2024-05-01T10:00:00+02:00");
  a.ID = 3;
  a.CreatedBy = "10.0.0.1";
  EXPECT_EQ(v1::ToJson(a), R"({"id":3,"action":1,"version":1714557600000,)"
                        R"("nodes":"[{\"ip\":\"10.0.0.1\",\"node_type\":\"server\"}]",)"
                        R"("created_time":"2024-05-01T10:00:00+02:00","created_by":"10.0.0.1"})");
  auto back = v1::FromJson<std::vector<DBNetworkingAction>>("[" + v1::ToJson(a) + "]");
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->at(0), a);
}

}  // namespace
}  // namespace quellith::database
