// The account table over SQLite and MySQL: one live account per name, the
// update rule, upserting syncs, soft and forced deletion, the JSON with its
// shown bookkeeping block, and password hashes kept out of statement logs.
#include "pkg/database/oauth_user/oauth_user.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/api/v1/json.h"
#include "test/db/db_fixture.h"
#include "util/db/row_string.h"
#include "test/values.h"
#include "util/log/log_capture.h"

namespace quellith::database {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

using fixtures::At;

DBUser User(std::string name, std::string hash) {
  DBUser user;
  user.UserName = std::move(name);
  user.PasswordHash = std::move(hash);
  return user;
}

std::vector<DBUser> MustGet(const db::Conditions& conditions) {
  return dbtest::MustGetRows(Users(), conditions);
}

// "name:hash" per row, in listing order.
std::vector<std::string> Accounts(const std::vector<DBUser>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.UserName + ":" + r.PasswordHash);
  return out;
}

class UserTableTest : public dbtest::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (HasFatalFailure()) return;
    auto made = Users().CreateTable();
    ASSERT_TRUE(made.has_value()) << made.error();
  }
};

TEST_P(UserTableTest, OneLiveAccountPerNameAndASoftDeletedOneDoesNotBlock) {
  DBUser alice = User("alice", "hash-1");
  ASSERT_TRUE(Users().Create(alice).has_value());
  ASSERT_GT(alice.ID, 0u);
  EXPECT_FALSE(alice.Model.CreatedAt.IsZero());

  DBUser again = User("alice", "hash-2");
  auto refused = Users().Create(again);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "user already exist, not need to create again.");
  EXPECT_THAT(Accounts(MustGet({})), ElementsAre("alice:hash-1"));

  ASSERT_TRUE(Users().Delete(false, {{"user_name", "alice"}}).has_value());
  ASSERT_TRUE(Users().Create(again).has_value());
  EXPECT_NE(again.ID, alice.ID);
  EXPECT_THAT(Accounts(MustGet({})), ElementsAre("alice:hash-2"));
  auto deleted = MustGet({{"deleted_at", "any value"}});
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(deleted[0].ID, alice.ID);
  EXPECT_EQ(deleted[0].PasswordHash, "hash-1");
  EXPECT_TRUE(deleted[0].Model.DeletedAt.has_value());
}

TEST_P(UserTableTest, UpdateWritesTheSetFieldsOfALiveAccountOnly) {
  DBUser bob = User("bob", "old-hash");
  ASSERT_TRUE(Users().Create(bob).has_value());

  DBUser update = User("bob", "new-hash");
  ASSERT_TRUE(Users().Update(update).has_value());
  EXPECT_EQ(update.ID, bob.ID);
  // An empty text keeps the stored one.
  DBUser empty = User("bob", "");
  ASSERT_TRUE(Users().Update(empty).has_value());
  auto rows = MustGet({{"user_name", "bob"}});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].PasswordHash, "new-hash");
  EXPECT_EQ(rows[0].Model.CreatedAt, bob.Model.CreatedAt);
  EXPECT_GE(rows[0].Model.UpdatedAt, bob.Model.UpdatedAt);

  ASSERT_TRUE(Users().Delete(false, {{"user_name", "bob"}}).has_value());
  for (const char* name : {"bob", "nobody"}) {
    SCOPED_TRACE(name);
    DBUser missing = User(name, "x");
    auto result = Users().Update(missing);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "cannot update user, user info not found from database.");
  }
  EXPECT_EQ(MustGet({{"deleted_at", ""}})[0].PasswordHash, "new-hash");
}

TEST_P(UserTableTest, SyncUpsertsByNameAndKeepsTheSendersTimes) {
  // A row as another server sends it: its own id and times.
  auto sent = v1::FromJson<std::vector<DBUser>>(
      R"([{"id":42,"userName":"carol","passwordHash":"h1","ID":0,)"
      R"("CreatedAt":"2024-05-01T10:00:00Z","UpdatedAt":"2024-05-02T10:00:00Z","DeletedAt":null}])");
  ASSERT_TRUE(sent.has_value()) << sent.error();
  DBUser carol = (*sent)[0];
  carol.ID = 0;  // the services clear the sender's id
  ASSERT_TRUE(Users().CreateOrUpdate(carol).has_value());
  auto rows = MustGet({});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Model.CreatedAt, At("2024-05-01T10:00:00Z"));
  EXPECT_EQ(rows[0].Model.UpdatedAt, At("2024-05-02T10:00:00Z"));

  DBUser changed = User("carol", "h2");
  ASSERT_TRUE(Users().CreateOrUpdate(changed).has_value());
  EXPECT_EQ(changed.ID, rows[0].ID);
  rows = MustGet({});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].PasswordHash, "h2");
  EXPECT_EQ(rows[0].Model.CreatedAt, At("2024-05-01T10:00:00Z"));
  EXPECT_GT(rows[0].Model.UpdatedAt, At("2024-05-02T10:00:00Z"));

  // After a soft delete a sync inserts a fresh account.
  ASSERT_TRUE(Users().Delete(false, {{"user_name", "carol"}}).has_value());
  DBUser back = User("carol", "h3");
  ASSERT_TRUE(Users().CreateOrUpdate(back).has_value());
  EXPECT_NE(back.ID, rows[0].ID);
  EXPECT_THAT(Accounts(MustGet({})), ElementsAre("carol:h3"));
}

TEST_P(UserTableTest, DeleteSoftlyOrForGood) {
  DBUser first = User("dave", "h1");
  ASSERT_TRUE(Users().Create(first).has_value());
  ASSERT_TRUE(Users().Delete(false, {{"user_name", "dave"}}).has_value());
  DBUser second = User("dave", "h2");
  ASSERT_TRUE(Users().Create(second).has_value());
  DBUser other = User("erin", "h3");
  ASSERT_TRUE(Users().Create(other).has_value());

  // Unknown keys are ignored; without a known key the store refuses.
  for (bool force : {false, true}) {
    auto refused = Users().Delete(force, {{"sync", "true"}, {"force-delete", ""}});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "delete from oauth_user failed, WHERE conditions required");
  }
  EXPECT_EQ(MustGet({}).size(), 2u);

  // A soft delete leaves an already deleted row as it was.
  const auto before = MustGet({{"deleted_at", ""}});
  ASSERT_TRUE(Users().Delete(false, {{"user_name", "dave"}, {"sync", "x"}}).has_value());
  auto deleted = MustGet({{"deleted_at", ""}});
  ASSERT_EQ(deleted.size(), 2u);
  for (const auto& row : deleted) {
    if (row.ID == first.ID) {
      EXPECT_EQ(row.Model.DeletedAt, before[0].Model.DeletedAt);
    }
  }

  ASSERT_TRUE(Users().Delete(true, {{"user_name", "dave"}}).has_value());
  EXPECT_THAT(MustGet({{"deleted_at", ""}}), IsEmpty());
  EXPECT_THAT(Accounts(MustGet({})), ElementsAre("erin:h3"));
}

TEST_P(UserTableTest, ListingIsNewestFirstAndClearEmptiesTheTable) {
  for (const auto& [name, created] :
       {std::pair{"u1", "2024-05-02T00:00:00Z"}, std::pair{"u2", "2024-05-03T00:00:00Z"},
        std::pair{"u3", "2024-05-01T00:00:00Z"}}) {
    DBUser user = User(name, "h");
    user.Model.CreatedAt = At(created);
    ASSERT_TRUE(Users().Create(user).has_value());
  }
  EXPECT_THAT(Accounts(MustGet({{"unknown", "ignored"}})), ElementsAre("u2:h", "u1:h", "u3:h"));
  EXPECT_THAT(Accounts(MustGet({{"user_name", "u1"}})), ElementsAre("u1:h"));

  ASSERT_TRUE(Users().Delete(false, {{"user_name", "u3"}}).has_value());
  ASSERT_TRUE(Users().ClearTable().has_value());
  EXPECT_THAT(MustGet({}), IsEmpty());
  EXPECT_THAT(MustGet({{"deleted_at", ""}}), IsEmpty());
}

TEST_P(UserTableTest, StatementLogsNeverShowThePasswordHash) {
  log::LogCapture logs(5);
  DBUser user = User("frank", "$2b$10$secret-hash-text");
  ASSERT_TRUE(Users().Create(user).has_value());
  ASSERT_TRUE(Users().Update(user).has_value());
  ASSERT_TRUE(Users().Get({{"user_name", "frank"}}).has_value());
  const std::string text = logs.Text();
  EXPECT_THAT(text, HasSubstr("INSERT INTO `oauth_user`"));
  EXPECT_THAT(text, HasSubstr("\"***\""));
  EXPECT_THAT(text, Not(HasSubstr("secret-hash-text")));
}

INSTANTIATE_TEST_SUITE_P(Stores, UserTableTest, dbtest::AllStores(), dbtest::StoreName);

TEST(UserRowTest, JsonShowsTheBookkeepingBlock) {
  DBUser user = User("admin", "$2b$10$abc");
  EXPECT_EQ(Users().info().name, "oauth_user");
  EXPECT_EQ(
      db::RowString(user),
      R"({"userName":"admin","passwordHash":"$2b$10$abc","ID":0,)"
      R"("CreatedAt":"0001-01-01T00:00:00Z","UpdatedAt":"0001-01-01T00:00:00Z","DeletedAt":null})");
  user.ID = 3;
  user.Model.CreatedAt = At("2024-05-01T10:00:00Z");
  user.Model.UpdatedAt = At("2024-05-01T10:00:00.25Z");
  user.Model.DeletedAt = At("2024-05-03T08:00:00+02:00");
  EXPECT_EQ(db::RowString(user),
            R"({"id":3,"userName":"admin","passwordHash":"$2b$10$abc","ID":0,)"
            R"("CreatedAt":"2024-05-01T10:00:00Z","UpdatedAt":"2024-05-01T10:00:00.25Z",)"
            R"("DeletedAt":"2024-05-03T08:00:00+02:00"})");
  auto back = v1::FromJson<DBUser>(db::RowString(user));
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, user);
}

}  // namespace
}  // namespace quellith::database
