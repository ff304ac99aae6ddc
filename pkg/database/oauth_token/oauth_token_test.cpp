// The token table over SQLite and MySQL: one live token per account, the
// sync rule on expiries (a synced row ends as sent, its expiry included),
// the replacing update, the condition keys, deletion, the JSON with its
// shown bookkeeping block, and token texts kept out of statement logs.
#include "pkg/database/oauth_token/oauth_token.h"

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
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

using fixtures::At;

DBToken Token(std::string user, std::string text, int64_t version,
              std::optional<v1::Time> expires) {
  DBToken token;
  token.Name = user + "-token";
  token.UserName = std::move(user);
  token.Version = version;
  token.Token = std::move(text);
  token.DurationTime = expires ? "30d" : "0";
  token.ExpiredTime = expires;
  return token;
}

std::vector<DBToken> MustGet(const db::Conditions& conditions) {
  return dbtest::MustGetRows(Tokens(), conditions);
}

std::vector<std::string> Texts(const std::vector<DBToken>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.Token);
  return out;
}

// The fields a sync or update carries, without id and times.
struct Content {
  std::string name, user, text, duration;
  int64_t version;
  std::optional<v1::Time> expires;
  friend bool operator==(const Content&, const Content&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Content& c) {
    return os << c.user << "/" << c.name << " v" << c.version << " " << c.text << " " << c.duration
              << " " << (c.expires ? c.expires->RFC3339() : std::string("never"));
  }
};
Content Of(const DBToken& t) {
  return {t.Name, t.UserName, t.Token, t.DurationTime, t.Version, t.ExpiredTime};
}

class TokenTableTest : public dbtest::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (HasFatalFailure()) return;
    auto made = Tokens().CreateTable();
    ASSERT_TRUE(made.has_value()) << made.error();
  }
};

TEST_P(TokenTableTest, OneLiveTokenPerAccount) {
  DBToken first = Token("alice", "t1", 1, At("2024-06-01T00:00:00Z"));
  ASSERT_TRUE(Tokens().Create(first).has_value());
  DBToken second = Token("alice", "t2", 2, std::nullopt);
  auto refused = Tokens().Create(second);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "user's token already exist, not need to create again.");

  ASSERT_TRUE(Tokens().Delete(false, {{"user_name", "alice"}}).has_value());
  ASSERT_TRUE(Tokens().Create(second).has_value());
  EXPECT_THAT(Texts(MustGet({})), ElementsAre("t2"));
  EXPECT_THAT(Texts(MustGet({{"deleted_at", ""}})), ElementsAre("t1"));
}

TEST_P(TokenTableTest, SyncKeepsALongerLivedTokenAndOtherwiseEndsAsSent) {
  const std::optional<v1::Time> never;
  const auto june = std::optional(At("2024-06-01T00:00:00Z"));
  const auto july = std::optional(At("2024-07-01T00:00:00Z"));
  // The same instant written in another zone.
  const auto june_elsewhere = std::optional(At("2024-06-01T02:00:00+02:00"));
  struct Case {
    const char* what;
    std::optional<v1::Time> stored, incoming;
    bool replaced;
  };
  const std::vector<Case> cases = {
      {"same expiry", june, june_elsewhere, false},
      {"earlier expiry", july, june, false},
      {"later expiry", june, july, true},
      {"never-expiring over an expiry", june, never, true},
      {"an expiry over a never-expiring token", never, june, true},
      {"never-expiring over never-expiring", never, never, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(Tokens().ClearTable().has_value());
    DBToken stored = Token("bob", "old-text", 1, c.stored);
    stored.Model.CreatedAt = At("2024-01-01T00:00:00Z");
    ASSERT_TRUE(Tokens().Create(stored).has_value());

    DBToken incoming = Token("bob", "new-text", 2, c.incoming);
    incoming.Name = "bob-renamed";
    incoming.ID = stored.ID + 100;  // the sender's id is not ours
    incoming.Model.CreatedAt = At("2024-02-01T00:00:00Z");
    ASSERT_TRUE(Tokens().Sync(incoming).has_value());
    EXPECT_EQ(incoming.ID, stored.ID);

    auto rows = MustGet({});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].ID, stored.ID);
    EXPECT_EQ(Of(rows[0]), Of(c.replaced ? incoming : stored));
    EXPECT_EQ(rows[0].Model.CreatedAt, (c.replaced ? incoming : stored).Model.CreatedAt);
  }

  // No live row of the account: the sync inserts.
  ASSERT_TRUE(Tokens().Delete(false, {{"user_name", "bob"}}).has_value());
  DBToken fresh = Token("bob", "fresh", 3, july);
  ASSERT_TRUE(Tokens().Sync(fresh).has_value());
  EXPECT_THAT(Texts(MustGet({})), ElementsAre("fresh"));
  EXPECT_EQ(MustGet({{"deleted_at", ""}}).size(), 1u);
}

TEST_P(TokenTableTest, UpdateReplacesTheLiveTokenOfTheAccount) {
  DBToken stored = Token("carol", "first", 5, At("2024-06-01T00:00:00Z"));
  ASSERT_TRUE(Tokens().Create(stored).has_value());

  // Re-issued with lifetime "0": the stored expiry must not survive.
  DBToken reissued = Token("carol", "second", 5, std::nullopt);
  ASSERT_TRUE(Tokens().Update(reissued).has_value());
  EXPECT_EQ(reissued.ID, stored.ID);
  auto rows = MustGet({});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(Of(rows[0]), Of(reissued));
  EXPECT_EQ(rows[0].Model.CreatedAt, stored.Model.CreatedAt);

  DBToken again = Token("carol", "third", 5, At("2024-08-01T00:00:00Z"));
  ASSERT_TRUE(Tokens().Update(again).has_value());
  EXPECT_EQ(Of(MustGet({})[0]), Of(again));

  ASSERT_TRUE(Tokens().Delete(false, {{"name", "carol-token"}}).has_value());
  for (const char* user : {"carol", "nobody"}) {
    SCOPED_TRACE(user);
    DBToken missing = Token(user, "x", 1, std::nullopt);
    auto result = Tokens().Update(missing);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(),
              "cannot update user's token, user's token info not found from database.");
  }
  EXPECT_THAT(Texts(MustGet({{"deleted_at", ""}})), ElementsAre("third"));
}

TEST_P(TokenTableTest, ConditionKeysAndOrder) {
  struct Row {
    const char* user;
    int64_t version;
    std::optional<v1::Time> expires;
    const char* created;
  };
  const std::vector<Row> rows = {
      {"u1", 10, At("2024-06-01T00:00:00Z"), "2024-05-02T00:00:00Z"},
      {"u2", 20, At("2024-06-01T00:00:00.5Z"), "2024-05-03T00:00:00Z"},
      {"u3", 10, std::nullopt, "2024-05-01T00:00:00Z"},
  };
  for (const Row& r : rows) {
    DBToken token = Token(r.user, std::string("text-") + r.user, r.version, r.expires);
    token.Model.CreatedAt = At(r.created);
    ASSERT_TRUE(Tokens().Create(token).has_value());
  }
  struct Case {
    const char* what;
    db::Conditions conditions;
    std::vector<std::string> texts;
  };
  const std::vector<Case> cases = {
      {"newest first", {}, {"text-u2", "text-u1", "text-u3"}},
      {"name", {{"name", "u1-token"}}, {"text-u1"}},
      {"user_name", {{"user_name", "u3"}}, {"text-u3"}},
      {"version", {{"version", int64_t{10}}}, {"text-u1", "text-u3"}},
      {"version as text", {{"version", "20"}}, {"text-u2"}},
      {"expired_time as stored", {{"expired_time", "2024-06-01T00:00:00Z"}}, {"text-u1"}},
      {"expired_time in another zone",
       {{"expired_time", "2024-06-01 08:00:00.5 +0800"}},
       {"text-u2"}},
      {"joined by and", {{"version", int64_t{10}}, {"user_name", "u1"}}, {"text-u1"}},
      {"unknown keys are ignored",
       {{"sync", "true"}, {"token", "text-u1"}},
       {"text-u2", "text-u1", "text-u3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THAT(Texts(MustGet(c.conditions)), ElementsAreArray(c.texts));
  }
  auto bad = Tokens().Get({{"expired_time", "tomorrow"}});
  ASSERT_FALSE(bad.has_value());
  EXPECT_THAT(bad.error(), HasSubstr("parse condition expired_time=tomorrow failed"));
}

TEST_P(TokenTableTest, DeleteByNameOrUserSoftlyOrForGood) {
  ASSERT_TRUE(Tokens().Create(Token("dave", "d1", 1, std::nullopt)).has_value());
  ASSERT_TRUE(Tokens().Delete(false, {{"name", "dave-token"}}).has_value());
  ASSERT_TRUE(Tokens().Create(Token("dave", "d2", 1, std::nullopt)).has_value());
  ASSERT_TRUE(Tokens().Create(Token("erin", "e1", 1, std::nullopt)).has_value());

  auto refused = Tokens().Delete(true, {{"version", "1"}});  // not a delete key
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "delete from oauth_token failed, WHERE conditions required");
  EXPECT_EQ(MustGet({}).size(), 2u);

  // Both keys must match.
  ASSERT_TRUE(Tokens().Delete(true, {{"name", "dave-token"}, {"user_name", "erin"}}).has_value());
  EXPECT_EQ(MustGet({}).size(), 2u);

  ASSERT_TRUE(Tokens().Delete(true, {{"user_name", "dave"}}).has_value());
  EXPECT_THAT(Texts(MustGet({})), ElementsAre("e1"));
  EXPECT_THAT(MustGet({{"deleted_at", ""}}), IsEmpty());
}

TEST_P(TokenTableTest, RemoveDeletedRemovesASoftDeletedRowOnceAndNeverALiveOne) {
  DBToken old = Token("gail", "g1", 1, std::nullopt);
  ASSERT_TRUE(Tokens().Create(old).has_value());
  ASSERT_TRUE(Tokens().Delete(false, {{"user_name", "gail"}}).has_value());
  DBToken live = Token("gail", "g2", 2, std::nullopt);
  ASSERT_TRUE(Tokens().Create(live).has_value());

  auto kept = Tokens().RemoveDeleted(live.ID);
  ASSERT_TRUE(kept.has_value()) << kept.error();
  EXPECT_FALSE(*kept);
  auto removed = Tokens().RemoveDeleted(old.ID);
  ASSERT_TRUE(removed.has_value()) << removed.error();
  EXPECT_TRUE(*removed);
  auto again = Tokens().RemoveDeleted(old.ID);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_FALSE(*again);
  EXPECT_THAT(Texts(MustGet({})), ElementsAre("g2"));
  EXPECT_THAT(MustGet({{"deleted_at", ""}}), IsEmpty());
}

TEST_P(TokenTableTest, StatementLogsNeverShowTheTokenText) {
  log::LogCapture logs(5);
  DBToken token = Token("frank", "eyJhbGciOiJIUzI1NiJ9.secret-part", 1, std::nullopt);
  ASSERT_TRUE(Tokens().Create(token).has_value());
  ASSERT_TRUE(Tokens().Sync(token).has_value());
  ASSERT_TRUE(Tokens().Update(token).has_value());
  const std::string text = logs.Text();
  EXPECT_THAT(text, HasSubstr("UPDATE `oauth_token`"));
  EXPECT_THAT(text, Not(HasSubstr("secret-part")));
}

INSTANTIATE_TEST_SUITE_P(Stores, TokenTableTest, dbtest::AllStores(), dbtest::StoreName);

TEST(TokenRowTest, JsonShowsTheBookkeepingBlockAndTheAdminTokenFetchReadsIt) {
  DBToken token = Token("admin", "abc.def.ghi", 1714557600000, At("2024-06-01T00:00:00Z"));
  token.ID = 1;
  token.Model.CreatedAt = At("2024-05-01T10:00:00Z");
  token.Model.UpdatedAt = At("2024-05-01T10:00:00Z");
  EXPECT_EQ(Tokens().info().name, "oauth_token");
  EXPECT_EQ(db::RowString(token),
            R"({"id":1,"name":"admin-token","userName":"admin","version":1714557600000,)"
            R"("token":"abc.def.ghi","durationTime":"30d","expiredTime":"2024-06-01T00:00:00Z",)"
            R"("ID":0,"CreatedAt":"2024-05-01T10:00:00Z","UpdatedAt":"2024-05-01T10:00:00Z",)"
            R"("DeletedAt":null})");
  DBToken never = Token("admin", "t", 0, std::nullopt);
  EXPECT_EQ(db::RowString(never),
            R"({"name":"admin-token","userName":"admin","token":"t","durationTime":"0",)"
            R"("ID":0,"CreatedAt":"0001-01-01T00:00:00Z","UpdatedAt":"0001-01-01T00:00:00Z",)"
            R"("DeletedAt":null})");
  auto list = v1::FromJson<std::vector<DBToken>>("[" + db::RowString(token) + "]");
  ASSERT_TRUE(list.has_value()) << list.error();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0], token);
}

}  // namespace
}  // namespace quellith::database
