// The inference-server node table over SQLite and MySQL: one live row per
// application that changes only with its remote IP, the listing and its
// "last" row, deletion, and the JSON with its shown bookkeeping block.
#include "pkg/database/triton_nodes/triton_nodes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/api/v1/json.h"
#include "test/db/db_fixture.h"
#include "test/values.h"
#include "util/log/log_capture.h"

namespace quellith::database {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

using fixtures::At;

DBTritonNode Triton(std::string app, std::optional<std::string> local,
                    std::optional<std::string> remote) {
  DBTritonNode t;
  t.Application = std::move(app);
  t.LocalIp = std::move(local);
  t.RemoteIp = std::move(remote);
  return t;
}

std::vector<DBTritonNode> MustGet(const db::Conditions& conditions) {
  return dbtest::MustGetRows(TritonNodes(), conditions);
}

// "application>remote" per row, in listing order.
std::vector<std::string> Keys(const std::vector<DBTritonNode>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.Application + ">" + r.RemoteIp.value_or("nil"));
  return out;
}

class TritonTableTest : public dbtest::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (HasFatalFailure()) return;
    auto made = TritonNodes().CreateTable();
    ASSERT_TRUE(made.has_value()) << made.error();
  }
};

TEST_P(TritonTableTest, AnApplicationsRowChangesOnlyWithItsRemoteIp) {
  DBTritonNode first = Triton("detector", "10.0.0.1", "10.0.0.5");
  ASSERT_TRUE(TritonNodes().CreateOrUpdate(first).has_value());

  {
    log::LogCapture logs;
    DBTritonNode same_remote = Triton("detector", "10.0.0.2", "10.0.0.5");
    ASSERT_TRUE(TritonNodes().CreateOrUpdate(same_remote).has_value());
    EXPECT_THAT(logs.Text(),
                HasSubstr("application=detector triton_nodes not change, not need to update."));
  }
  auto rows = MustGet({});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].LocalIp, "10.0.0.1");
  EXPECT_EQ(rows[0].Model.UpdatedAt, first.Model.UpdatedAt);

  DBTritonNode moved = Triton("detector", "10.0.0.2", "10.0.0.6");
  ASSERT_TRUE(TritonNodes().CreateOrUpdate(moved).has_value());
  EXPECT_EQ(moved.ID, first.ID);
  rows = MustGet({});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].LocalIp, "10.0.0.2");
  EXPECT_EQ(rows[0].RemoteIp, "10.0.0.6");

  // No remote IP on either side refuses the change.
  ASSERT_TRUE(TritonNodes().CreateOrUpdate(Triton("bare", "10.0.0.1", std::nullopt)).has_value());
  for (const auto& [app, remote] : {std::pair{"bare", std::optional<std::string>("10.0.0.7")},
                                    std::pair{"detector", std::optional<std::string>()}}) {
    SCOPED_TRACE(app);
    DBTritonNode update = Triton(app, "10.0.0.3", remote);
    auto refused = TritonNodes().CreateOrUpdate(update);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(),
              std::string("application=") + app + " triton_nodes's remote_ip is nil.");
  }
  EXPECT_THAT(Keys(MustGet({})), ElementsAre("detector>10.0.0.6", "bare>nil"));

  // A soft-deleted row does not block a new one.
  ASSERT_TRUE(TritonNodes().Delete(false, {{"application", "detector"}}).has_value());
  DBTritonNode again = Triton("detector", "10.0.0.1", "10.0.0.5");
  ASSERT_TRUE(TritonNodes().CreateOrUpdate(again).has_value());
  EXPECT_NE(again.ID, first.ID);
}

TEST_P(TritonTableTest, ListingOldestFirstAndTheLastRow) {
  auto empty = TritonNodes().Get({{"last", ""}});
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), "get triton last node error, record not found");

  struct Row {
    const char* app;
    const char* remote;
    const char* created;
    const char* updated;
  };
  const std::vector<Row> rows = {
      {"a", "10.0.0.5", "2024-05-02T00:00:00Z", "2024-05-02T00:00:00Z"},
      {"b", "10.0.0.6", "2024-05-01T00:00:00Z", "2024-05-03T00:00:00Z"},
      {"c", "10.0.0.5", "2024-05-01T00:00:00Z", "2024-05-02T00:00:00Z"},
  };
  for (const Row& r : rows) {
    DBTritonNode t = Triton(r.app, "10.0.0.1", r.remote);
    t.Model.CreatedAt = At(r.created);
    t.Model.UpdatedAt = At(r.updated);
    ASSERT_TRUE(TritonNodes().CreateOrUpdate(t).has_value());
  }
  struct Case {
    const char* what;
    db::Conditions conditions;
    std::vector<std::string> keys;
  };
  const std::vector<Case> cases = {
      {"created, then updated", {}, {"c>10.0.0.5", "b>10.0.0.6", "a>10.0.0.5"}},
      {"application", {{"application", "b"}}, {"b>10.0.0.6"}},
      {"remote_ip", {{"remote_ip", "10.0.0.5"}}, {"c>10.0.0.5", "a>10.0.0.5"}},
      {"local_ip", {{"local_ip", "10.0.0.9"}}, {}},
      {"unknown keys are ignored", {{"sync", "true"}}, {"c>10.0.0.5", "b>10.0.0.6", "a>10.0.0.5"}},
      {"last: the newest row alone", {{"last", "true"}}, {"c>10.0.0.5"}},
      {"last among the selected rows", {{"last", ""}, {"application", "a"}}, {"a>10.0.0.5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THAT(Keys(MustGet(c.conditions)), ElementsAreArray(c.keys));
  }
  auto none = TritonNodes().Get({{"last", ""}, {"application", "zzz"}});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "get triton last node error, record not found");
}

TEST_P(TritonTableTest, DeleteSoftlyOrForGood) {
  ASSERT_TRUE(TritonNodes().CreateOrUpdate(Triton("x", "10.0.0.1", "10.0.0.5")).has_value());
  ASSERT_TRUE(TritonNodes().Delete(false, {{"application", "x"}}).has_value());
  ASSERT_TRUE(TritonNodes().CreateOrUpdate(Triton("x", "10.0.0.2", "10.0.0.5")).has_value());
  ASSERT_TRUE(TritonNodes().CreateOrUpdate(Triton("y", "10.0.0.2", "10.0.0.6")).has_value());

  for (bool force : {false, true}) {
    auto refused = TritonNodes().Delete(force, {{"last", ""}});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "delete from triton_nodes failed, WHERE conditions required");
  }
  ASSERT_TRUE(TritonNodes().Delete(false, {{"local_ip", "10.0.0.2"}, {"remote_ip", "10.0.0.6"}})
                  .has_value());
  EXPECT_THAT(Keys(MustGet({})), ElementsAre("x>10.0.0.5"));
  EXPECT_THAT(Keys(MustGet({{"deleted_at", ""}})), ElementsAre("x>10.0.0.5", "y>10.0.0.6"));

  ASSERT_TRUE(TritonNodes().Delete(true, {{"application", "x"}, {"sync", "1"}}).has_value());
  EXPECT_THAT(MustGet({}), IsEmpty());
  EXPECT_THAT(Keys(MustGet({{"deleted_at", ""}})), ElementsAre("y>10.0.0.6"));

  ASSERT_TRUE(TritonNodes().ClearTable().has_value());
  EXPECT_THAT(MustGet({{"deleted_at", ""}}), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Stores, TritonTableTest, dbtest::AllStores(), dbtest::StoreName);

TEST(TritonRowTest, JsonShowsTheBookkeepingBlock) {
  DBTritonNode t = Triton("detector", "10.0.0.1", std::nullopt);
  t.ID = 9;
  t.Model.CreatedAt = At("2024-05-01T10:00:00Z");
  t.Model.UpdatedAt = At("2024-05-01T10:00:00Z");
  t.Model.DeletedAt = At("2024-05-02T10:00:00Z");
  EXPECT_EQ(TritonNodes().info().name, "triton_nodes");
  EXPECT_EQ(v1::ToJson(t), R"({"id":9,"application":"detector","local_ip":"10.0.0.1","ID":0,)"
                        R"("CreatedAt":"2024-05-01T10:00:00Z","UpdatedAt":"2024-05-01T10:00:00Z",)"
                        R"("DeletedAt":"2024-05-02T10:00:00Z"})");
  auto back = v1::FromJson<DBTritonNode>(v1::ToJson(t));
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, t);
}

}  // namespace
}  // namespace quellith::database
