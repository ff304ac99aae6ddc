// The secret table over SQLite and MySQL: plain inserts, syncs that skip a
// stored (secret, version) pair, the newest version first, deletion, the
// quote count (also under concurrent calls), the JSON with its shown
// bookkeeping block, and secrets kept out of statement logs.
#include "pkg/database/oauth_secret/oauth_secret.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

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

DBSecret Secret(std::string text, int64_t version, std::optional<int64_t> count = {}) {
  DBSecret secret;
  secret.Secret = std::move(text);
  secret.Version = version;
  secret.Count = count;
  return secret;
}

std::vector<DBSecret> MustGet(const db::Conditions& conditions) {
  return dbtest::MustGetRows(Secrets(), conditions);
}

// "secret@version" per row, in listing order.
std::vector<std::string> Keys(const std::vector<DBSecret>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.Secret + "@" + std::to_string(r.Version));
  return out;
}

std::optional<int64_t> CountOf(int64_t version) {
  auto rows = MustGet({{"version", version}});
  EXPECT_EQ(rows.size(), 1u);
  return rows.empty() ? std::nullopt : rows[0].Count;
}

class SecretTableTest : public dbtest::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (HasFatalFailure()) return;
    auto made = Secrets().CreateTable();
    ASSERT_TRUE(made.has_value()) << made.error();
  }
};

TEST_P(SecretTableTest, CreateInsertsAndSyncSkipsAStoredPair) {
  DBSecret a = Secret("key-a", 100);
  ASSERT_TRUE(Secrets().Create(a).has_value());
  DBSecret duplicate = Secret("key-a", 100);
  ASSERT_TRUE(Secrets().Create(duplicate).has_value());  // no lookup
  EXPECT_NE(duplicate.ID, a.ID);
  ASSERT_TRUE(Secrets().Delete(true, {{"secret", "key-a"}}).has_value());

  DBSecret synced = Secret("key-a", 100, 4);
  ASSERT_TRUE(Secrets().Sync(synced).has_value());
  DBSecret same = Secret("key-a", 100, 9);
  same.ID = 77;
  ASSERT_TRUE(Secrets().Sync(same).has_value());  // present: nothing changes
  DBSecret other_version = Secret("key-a", 300);
  ASSERT_TRUE(Secrets().Sync(other_version).has_value());
  DBSecret other_secret = Secret("key-b", 200);
  ASSERT_TRUE(Secrets().Sync(other_secret).has_value());

  EXPECT_THAT(Keys(MustGet({})), ElementsAre("key-a@300", "key-b@200", "key-a@100"));
  EXPECT_EQ(CountOf(100), 4);

  // A soft-deleted pair does not block a new row.
  ASSERT_TRUE(Secrets().Delete(false, {{"version", "200"}}).has_value());
  DBSecret back = Secret("key-b", 200);
  ASSERT_TRUE(Secrets().Sync(back).has_value());
  EXPECT_THAT(Keys(MustGet({})), ElementsAre("key-a@300", "key-b@200", "key-a@100"));
  EXPECT_THAT(Keys(MustGet({{"deleted_at", true}})), ElementsAre("key-b@200"));
}

TEST_P(SecretTableTest, ConditionKeysAndDeletion) {
  for (const auto& [text, version] :
       {std::pair{"s1", 1}, std::pair{"s2", 2}, std::pair{"s3", 3}, std::pair{"s1", 4}}) {
    ASSERT_TRUE(Secrets().Create(Secret(text, version)).has_value());
  }
  EXPECT_THAT(Keys(MustGet({{"secret", "s1"}})), ElementsAre("s1@4", "s1@1"));
  EXPECT_THAT(Keys(MustGet({{"version", int64_t{2}}})), ElementsAre("s2@2"));
  EXPECT_THAT(Keys(MustGet({{"secret", "s1"}, {"version", "1"}, {"count", "0"}})),
              ElementsAre("s1@1"));

  auto refused = Secrets().Delete(false, {{"user_name", "admin"}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "delete from oauth_secret failed, WHERE conditions required");

  ASSERT_TRUE(Secrets().Delete(false, {{"secret", "s1"}, {"version", "1"}}).has_value());
  ASSERT_TRUE(Secrets().Delete(false, {{"version", "2"}, {"force-delete", ""}}).has_value());
  EXPECT_THAT(Keys(MustGet({})), ElementsAre("s1@4", "s3@3"));
  EXPECT_THAT(Keys(MustGet({{"deleted_at", ""}})), ElementsAre("s2@2", "s1@1"));

  ASSERT_TRUE(Secrets().Delete(true, {{"secret", "s1"}}).has_value());
  EXPECT_THAT(Keys(MustGet({})), ElementsAre("s3@3"));
  EXPECT_THAT(Keys(MustGet({{"deleted_at", ""}})), ElementsAre("s2@2"));

  ASSERT_TRUE(Secrets().ClearTable().has_value());
  EXPECT_THAT(MustGet({}), IsEmpty());
  EXPECT_THAT(MustGet({{"deleted_at", ""}}), IsEmpty());
}

TEST_P(SecretTableTest, QuoteCountNeverGoesBelowZero) {
  struct Case {
    const char* what;
    std::optional<int64_t> stored;
    const char* action;
    std::optional<int64_t> after;
  };
  const std::vector<Case> cases = {
      {"create on an absent count", std::nullopt, "create", 1},
      {"create", 3, "create", 4},
      {"delete", 3, "delete", 2},
      {"delete on an absent count", std::nullopt, "delete", 0},
      {"delete on 0", 0, "delete", 0},
  };
  int64_t version = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++version;
    DBSecret secret = Secret("k", version, c.stored);
    ASSERT_TRUE(Secrets().Create(secret).has_value());
    auto updated = Secrets().UpdateQuoteCount(c.action, version);
    ASSERT_TRUE(updated.has_value()) << updated.error();
    EXPECT_EQ(CountOf(version), c.after);
  }
}

TEST_P(SecretTableTest, QuoteCountRefusalsChangeNothing) {
  DBSecret secret = Secret("k", 7, 2);
  ASSERT_TRUE(Secrets().Create(secret).has_value());
  const auto before = MustGet({});

  for (const char* action : {"Create", "update", ""}) {
    SCOPED_TRACE(action);
    auto refused = Secrets().UpdateQuoteCount(action, 7);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "Unsupport action of tokens for update secrets.");
  }
  // No live secret of the version: an error, nothing changes.
  ASSERT_TRUE(Secrets().Create(Secret("gone", 8, 5)).has_value());
  ASSERT_TRUE(Secrets().Delete(false, {{"version", "8"}}).has_value());
  for (int64_t version : {8, 9}) {
    auto missing = Secrets().UpdateQuoteCount("create", version);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "find secret from database by version=" + std::to_string(version) +
                                   " failed, record not found");
  }
  EXPECT_EQ(MustGet({}), before);
  EXPECT_EQ(MustGet({{"deleted_at", ""}})[0].Count, 5);
}

TEST_P(SecretTableTest, ConcurrentQuoteCountChangesAreAllKept) {
  DBSecret busy = Secret("busy", 1, 100);
  ASSERT_TRUE(Secrets().Create(busy).has_value());
  DBSecret twin = Secret("twin", 1, 50);  // same version, later id: untouched
  ASSERT_TRUE(Secrets().Create(twin).has_value());

  constexpr int kThreads = 8;
  constexpr int kEach = 12;
  std::vector<std::thread> threads;
  std::vector<std::string> errors(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &errors] {
      // Half the threads count tokens in, half out.
      const char* action = t % 2 == 0 ? "create" : "delete";
      for (int i = 0; i < kEach; ++i) {
        auto done = Secrets().UpdateQuoteCount(action, 1);
        if (!done) errors[t] = done.error();
      }
    });
  }
  for (auto& th : threads) th.join();
  for (const auto& e : errors) EXPECT_EQ(e, "");

  // 4 threads x 12 in and 4 x 12 out, never near 0: back to 100 exactly.
  auto rows = MustGet({{"version", int64_t{1}}});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Secret, "busy");
  EXPECT_EQ(rows[0].Count, 100);
  EXPECT_EQ(rows[1].Count, 50);

  std::vector<std::thread> creators;
  for (int t = 0; t < kThreads; ++t) {
    creators.emplace_back([] {
      for (int i = 0; i < kEach; ++i) (void)Secrets().UpdateQuoteCount("create", 1);
    });
  }
  for (auto& th : creators) th.join();
  EXPECT_EQ(MustGet({{"secret", "busy"}})[0].Count, 100 + kThreads * kEach);
}

TEST_P(SecretTableTest, StatementLogsNeverShowTheSecret) {
  log::LogCapture logs(5);
  DBSecret secret = Secret("very-secret-signing-key", 1);
  ASSERT_TRUE(Secrets().Sync(secret).has_value());
  ASSERT_TRUE(Secrets().Get({{"secret", "very-secret-signing-key"}}).has_value());
  ASSERT_TRUE(Secrets().UpdateQuoteCount("create", 1).has_value());
  const std::string text = logs.Text();
  EXPECT_THAT(text, HasSubstr("UPDATE `oauth_secret`"));
  EXPECT_THAT(text, Not(HasSubstr("very-secret")));
}

INSTANTIATE_TEST_SUITE_P(Stores, SecretTableTest, dbtest::AllStores(), dbtest::StoreName);

TEST(SecretRowTest, JsonShowsTheBookkeepingBlock) {
  DBSecret secret = Secret("abc", 1714557600000, 0);
  secret.ID = 2;
  secret.Model.CreatedAt = At("2024-05-01T10:00:00Z");
  secret.Model.UpdatedAt = At("2024-05-01T11:00:00Z");
  EXPECT_EQ(Secrets().info().name, "oauth_secret");
  EXPECT_EQ(db::RowString(secret),
            R"({"id":2,"secret":"abc","version":1714557600000,"count":0,"ID":0,)"
            R"("CreatedAt":"2024-05-01T10:00:00Z","UpdatedAt":"2024-05-01T11:00:00Z",)"
            R"("DeletedAt":null})");
  secret.Count.reset();
  EXPECT_THAT(db::RowString(secret), Not(HasSubstr("count")));
  auto back = v1::FromJson<DBSecret>(db::RowString(secret));
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, secret);
}

}  // namespace
}  // namespace quellith::database
