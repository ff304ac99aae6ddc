// Secret services over both stores: the secret's form and version, the
// not-used-secrets rule, syncs, deletion and clearing.
#include "pkg/apiserver/handler/oauth/secret_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/api/v1/datetime.h"
#include "pkg/api/v1/json.h"
#include "pkg/apiserver/handler/oauth/test_fixture.h"

namespace quellith::oauth {
namespace {

using testing::Text;

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using testing::Secrets;

database::DBSecret Row(std::string secret, int64_t version, std::optional<int64_t> count) {
  database::DBSecret row;
  row.Secret = std::move(secret);
  row.Version = version;
  row.Count = count;
  return row;
}

std::vector<std::string> SecretTexts(const std::string& json) {
  if (json == "null") return {};
  auto rows = v1::FromJson<std::vector<database::DBSecret>>(json);
  EXPECT_TRUE(rows.has_value()) << rows.error();
  std::vector<std::string> out;
  for (const auto& r : rows.value_or(std::vector<database::DBSecret>{})) out.push_back(r.Secret);
  return out;
}

using SecretServerTest = testing::OauthStoreTest;

TEST_P(SecretServerTest, CreateMakesHexSecretsWithMillisecondVersionsThatNeverRepeat) {
  SecretAPIServer secrets;
  const int64_t before = v1::Time::Now().UnixMillis();
  for (int i = 0; i < 5; ++i) {
    auto created = secrets.Create();
    ASSERT_TRUE(created.has_value()) << created.error();
  }
  const auto rows = Secrets();
  ASSERT_EQ(rows.size(), 5u);
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_THAT(rows[i].Secret, MatchesRegex("[0-9a-f]{64}"));
    EXPECT_FALSE(rows[i].Count.has_value());
    EXPECT_GE(rows[i].Version, before);
    // Listed newest first, each version its own.
    if (i > 0) {
      EXPECT_LT(rows[i].Version, rows[i - 1].Version);
      EXPECT_NE(rows[i].Secret, rows[i - 1].Secret);
    }
  }
  // A version ahead of the clock (made on a node whose clock runs ahead)
  // still gets a newer one after it.
  const int64_t ahead = v1::Time::Now().UnixMillis() + 3600000;
  ASSERT_TRUE(secrets.Sync({Row(std::string(64, 'a'), ahead, std::nullopt)}).has_value());
  ASSERT_TRUE(secrets.Create().has_value());
  EXPECT_EQ(Secrets().front().Version, ahead + 1);
}

TEST_P(SecretServerTest, NotUsedSecretsAreTheOlderOnesNoTokenCountsOn) {
  SecretAPIServer secrets;
  struct Step {
    const char* what;
    std::vector<database::DBSecret> add;
    std::vector<std::string> unused;
  };
  const Step steps[] = {
      {"no secret", {}, {}},
      {"one unused secret is still the newest", {Row("s-100", 100, std::nullopt)}, {}},
      {"counts 0 and 2 below the newest",
       {Row("s-200", 200, 2), Row("s-150", 150, 0), Row("s-300", 300, std::nullopt)},
       {"s-150", "s-100"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (!step.add.empty()) {
      ASSERT_TRUE(secrets.Sync(step.add).has_value());
    }
    auto unused = Text(secrets.Get({{"not-used-secrets", ""}}));
    ASSERT_TRUE(unused.has_value()) << unused.error();
    if (step.unused.empty()) {
      EXPECT_EQ(*unused, "null");
    } else {
      EXPECT_THAT(SecretTexts(*unused), ElementsAreArray(step.unused));
    }
  }
  // Whatever the value, and with other conditions beside it.
  auto again = Text(secrets.Get({{"not-used-secrets", true}, {"version", int64_t{200}}}));
  ASSERT_TRUE(again.has_value());
  EXPECT_THAT(SecretTexts(*again), ElementsAre("s-150", "s-100"));

  // All older ones in use: nothing to withdraw.
  ASSERT_TRUE(secrets.Delete(true, {{"version", {"150", "100"}}}).has_value());
  EXPECT_EQ(Text(secrets.Get({{"not-used-secrets", "1"}})).value_or("?"), "null");
}

TEST_P(SecretServerTest, GetSyncDeleteAndClear) {
  SecretAPIServer secrets;
  database::DBSecret foreign = Row("s-1", 1, 3);
  foreign.ID = 777;
  auto synced = secrets.Sync({foreign, Row("s-2", 2, std::nullopt), foreign});
  ASSERT_TRUE(synced.has_value()) << synced.error();
  auto rows = Secrets();
  ASSERT_EQ(rows.size(), 2u);  // the repeated pair was skipped
  EXPECT_NE(rows[1].ID, 777u);
  EXPECT_EQ(rows[1].Count, 3);

  auto listed = Text(secrets.Get({{"version", int64_t{1}}}));
  ASSERT_TRUE(listed.has_value()) << listed.error();
  EXPECT_THAT(SecretTexts(*listed), ElementsAre("s-1"));
  EXPECT_THAT(SecretTexts(Text(secrets.Get({})).value_or("")), ElementsAre("s-2", "s-1"));
  EXPECT_EQ(Text(secrets.Get({{"secret", "none"}})).value_or("?"), "[]");

  auto refused = secrets.Delete(false, {{"secret", {"s-1"}}, {"user_name", {"a", "b"}}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Unsupport params user_name=[a b]");
  EXPECT_EQ(Secrets().size(), 2u);

  auto soft = secrets.Delete(false, {{"secret", {"s-1"}}, {"sync", {"true"}}});
  ASSERT_TRUE(soft.has_value()) << soft.error();
  EXPECT_EQ(Secrets().size(), 1u);
  auto deleted = Text(secrets.Get({{"deleted_at", "x"}}));
  EXPECT_THAT(SecretTexts(deleted.value_or("")), ElementsAre("s-1"));
  ASSERT_TRUE(secrets.Delete(true, {{"version", {"1"}}}).has_value());
  EXPECT_EQ(Text(secrets.Get({{"deleted_at", "x"}})).value_or("?"), "[]");

  EXPECT_TRUE(secrets.Clear().has_value());
  EXPECT_THAT(Secrets(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Stores, SecretServerTest, dbtest::AllStores(), dbtest::StoreName);

}  // namespace
}  // namespace quellith::oauth
