// The kept token checks over both stores: an admission is given again
// without the proof only on SQLite, only while neither the secrets nor the
// users have had a commit, and only within the token's claims; refusals
// and MySQL always go to the proof.
#include "pkg/apiserver/handler/oauth/check_cache.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pkg/apiserver/handler/oauth/test_fixture.h"

namespace quellith::oauth {
namespace {

class TokenCheckCacheTest : public testing::OauthStoreTest {
 protected:
  // Checks `token` at `now`, counting the proofs; the proof admits `user`
  // with the claims of `claims`, or refuses with "refused" when unset.
  Result<std::string> CheckAt(const std::string& token, int64_t now,
                              const std::optional<crypto::TokenClaims>& claims) {
    return cache_.Check(token, now, [&]() -> Result<crypto::TokenClaims> {
      ++proofs_;
      if (!claims) return Failure(ErrorKind::kDenied, "refused");
      return *claims;
    });
  }

  TokenCheckCache cache_;
  int proofs_ = 0;
};

TEST_P(TokenCheckCacheTest, KeepsAnAdmissionOnlyWhileItsGroundsHold) {
  const crypto::TokenClaims bob{
      .user_name = "bob", .version = 1, .issued_at = 1000, .expires_at = 2000};
  const crypto::TokenClaims ever{.user_name = "eve", .version = 1, .issued_at = 1000};
  auto write_user = [] {
    database::DBUser row;
    row.UserName = "writer";
    row.PasswordHash = "x";
    ASSERT_TRUE(database::Users().Create(row));
  };
  auto write_secret = [] {
    database::DBSecret row;
    row.Secret = std::string(64, 'c');
    row.Version = 77;
    ASSERT_TRUE(database::Secrets().Create(row));
  };
  // Each step: the token, the time, what the proof gives, the proofs made
  // so far on SQLite (MySQL proves every time).
  struct Step {
    std::string what;
    std::function<void()> before;
    std::string token;
    int64_t now;
    std::optional<crypto::TokenClaims> claims;
    int proofs_sqlite;
  };
  const std::vector<Step> steps = {
      {"first sight", {}, "tok-bob", 1500, bob, 1},
      {"again", {}, "tok-bob", 1500, bob, 1},
      {"another token", {}, "tok-eve", 1500, ever, 2},
      {"the first is still kept", {}, "tok-bob", 1999, bob, 2},
      {"a commit to the users", write_user, "tok-bob", 1500, bob, 3},
      {"kept again", {}, "tok-bob", 1500, bob, 3},
      {"a commit to the secrets", write_secret, "tok-bob", 1500, bob, 4},
      {"kept again after it", {}, "tok-bob", 1500, bob, 4},
      {"past its expiry", {}, "tok-bob", 2001, std::nullopt, 5},
      {"before its issue", {}, "tok-bob", 999, std::nullopt, 6},
      {"a refusal is not kept", {}, "tok-bad", 1500, std::nullopt, 7},
      {"nor given again", {}, "tok-bad", 1500, std::nullopt, 8},
      // Kept before the commits above: proven again, then kept for good.
      {"the never-expiring token, proven again", {}, "tok-eve", 1500, ever, 9},
      {"and kept however late", {}, "tok-eve", 4'000'000'000, ever, 9},
  };
  int step_count = 0;  // MySQL keeps nothing: one proof a step
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.before) step.before();
    auto user = CheckAt(step.token, step.now, step.claims);
    if (step.claims) {
      ASSERT_TRUE(user) << user.error();
      EXPECT_EQ(*user, step.claims->user_name);
    } else {
      ASSERT_FALSE(user);
      EXPECT_EQ(user.error().text(), "refused");
      EXPECT_TRUE(user.error().Is(ErrorKind::kDenied));
    }
    ++step_count;
    EXPECT_EQ(proofs_, mysql() ? step_count : step.proofs_sqlite);
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, TokenCheckCacheTest, dbtest::AllStores(), dbtest::StoreName);

}  // namespace
}  // namespace quellith::oauth
