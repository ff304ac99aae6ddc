// Token services over both stores: issue with each lifetime, re-issue with
// the old secret, validation of good and bad tokens, the secret count kept
// in step with the token rows through create and forced delete, listings,
// syncs, and no secret in the logs.
#include "pkg/apiserver/handler/oauth/token_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "pkg/api/v1/datetime.h"
#include "pkg/api/v1/json.h"
#include "pkg/apiserver/handler/oauth/secret_server.h"
#include "pkg/apiserver/handler/oauth/test_fixture.h"
#include "pkg/apiserver/handler/oauth/user_server.h"
#include "test/assert_ok.h"
#include "util/crypto/jwt.h"
#include "util/log/log_capture.h"
#include "util/result/result.h"

namespace quellith::oauth {
namespace {

using testing::Text;

using testing::CountOf;
using ::testing::ElementsAre;
using testing::Form;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::Secrets;
using testing::TokenOf;
using testing::TokenPart;
using testing::Tokens;

int64_t Now() { return v1::Time::Now().UnixSeconds(); }

// A compact token with any header and claims, signed by HMAC with `digest`
// (none: an empty signature).
std::string HandMade(const nlohmann::json& header, const nlohmann::json& claims,
                     const std::string& key, const EVP_MD* digest) {
  const std::string input =
      crypto::Base64UrlEncode(header.dump()) + "." + crypto::Base64UrlEncode(claims.dump());
  if (digest == nullptr) return input + ".";
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(digest, key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac, &length);
  return input + "." + crypto::Base64UrlEncode(std::string(reinterpret_cast<char*>(mac), length));
}

class TokenServerTest : public testing::OauthStoreTest {
 protected:
  void SetUp() override {
    OauthStoreTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(fixtures::IsOk(secrets_.Create()));
    first_ = Secrets().front();
  }

  void AddUser(const std::string& name, const std::string& password = "password-1") {
    auto created = users_.Create(Form(name, password));
    ASSERT_TRUE(created.has_value()) << created.error();
  }

  SecretAPIServer secrets_;
  UserAPIServer users_;
  TokenAPIServer tokens_;
  database::DBSecret first_;
};

TEST_P(TokenServerTest, CreateIssuesAnHs256TokenForEachLifetime) {
  struct Case {
    const char* user;
    const char* lifetime;
    int64_t seconds;  // 0: never expires
    const char* duration;
  };
  const Case cases[] = {
      {"u-default", "", 2592000, "30d"},
      {"u-never", "0", 0, "0"},
      {"u-zero-days", "0d", 0, "0"},
      {"u-two-hours", "2h", 7200, "2h"},
      {"u-mixed", "1d1h1m1s", 90061, "1d1h1m1s"},
  };
  int64_t made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    AddUser(c.user);
    const int64_t before = Now();
    auto created = tokens_.Create(Form(c.user, "password-1", c.lifetime));
    const int64_t after = Now();
    ASSERT_TRUE(created.has_value()) << created.error();
    ++made;

    const database::DBToken row = TokenOf(c.user);
    EXPECT_EQ(row.Name, std::string(c.user) + "-token");
    EXPECT_EQ(row.UserName, c.user);
    EXPECT_EQ(row.Version, first_.Version);
    EXPECT_EQ(row.DurationTime, c.duration);

    EXPECT_EQ(TokenPart(row.Token, 0), nlohmann::json::parse(R"({"alg":"HS256","typ":"JWT"})"));
    const nlohmann::json claims = TokenPart(row.Token, 1);
    EXPECT_EQ(claims["user_name"], c.user);
    EXPECT_EQ(claims["version"], first_.Version);
    ASSERT_TRUE(claims["iat"].is_number_integer());
    const int64_t iat = claims["iat"].get<int64_t>();
    EXPECT_GE(iat, before);
    EXPECT_LE(iat, after);
    if (c.seconds == 0) {
      EXPECT_FALSE(claims.contains("exp"));
      EXPECT_FALSE(row.ExpiredTime.has_value());
    } else {
      EXPECT_EQ(claims["exp"].get<int64_t>(), iat + c.seconds);
      ASSERT_TRUE(row.ExpiredTime.has_value());
      EXPECT_EQ(row.ExpiredTime->UnixSeconds(), iat + c.seconds);
      EXPECT_EQ(row.ExpiredTime->UnixNanos() % 1000000000, 0);
    }
    // The signature is HMAC-SHA256 keyed by the secret's text.
    auto claims_back = crypto::VerifyToken(
        row.Token, [&](int64_t) -> Result<std::string> { return first_.Secret; }, Now());
    ASSERT_TRUE(claims_back.has_value()) << claims_back.error();
    auto user = tokens_.Validate(row.Token);
    ASSERT_TRUE(user.has_value()) << user.error();
    EXPECT_EQ(*user, c.user);
    EXPECT_EQ(CountOf(first_.Version), made);
  }
}

TEST_P(TokenServerTest, CreateRefusesAndLeavesTheCountAlone) {
  AddUser("alice");
  ASSERT_TRUE(tokens_.Create(Form("alice", "password-1")).has_value());
  ASSERT_EQ(CountOf(first_.Version), 1);

  struct Case {
    v1::UserForm form;
    std::string error;
  };
  const Case cases[] = {
      {Form("alice", "password-1"), "user's token already exist, not need to create again."},
      {Form("alice", "password-2"),
       "check password and passwordhash failed, the store and new password not equal, "},
      {Form("nobody", "password-1"),
       "user=nobody not found from database, please register it before."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    auto refused = tokens_.Create(c.form);
    ASSERT_FALSE(refused.has_value());
    EXPECT_THAT(refused.error(), ::testing::StartsWith(c.error));
  }
  AddUser("bob");
  for (const char* lifetime : {"forever", "1x", "99999999999999d"}) {
    SCOPED_TRACE(lifetime);
    auto refused = tokens_.Create(Form("bob", "password-1", lifetime));
    ASSERT_FALSE(refused.has_value());
    EXPECT_THAT(refused.error(), ::testing::StartsWith("parse token expired time error, "));
  }
  EXPECT_THAT(Tokens({{"user_name", "bob"}}), IsEmpty());
  EXPECT_EQ(Tokens().size(), 1u);
  EXPECT_EQ(CountOf(first_.Version), 1);

  ASSERT_TRUE(fixtures::IsOk(secrets_.Clear()));
  auto no_secret = tokens_.Create(Form("bob", "password-1"));
  ASSERT_FALSE(no_secret.has_value());
  EXPECT_EQ(no_secret.error(), "not found secrets from database.");
}

TEST_P(TokenServerTest, UpdateReissuesWithTheOldSecretWhileNewTokensTakeTheNewest) {
  AddUser("old");
  ASSERT_TRUE(tokens_.Create(Form("old", "password-1")).has_value());
  const database::DBToken before = TokenOf("old");
  ASSERT_TRUE(fixtures::IsOk(secrets_.Create()));
  const database::DBSecret second = Secrets().front();
  ASSERT_GT(second.Version, first_.Version);

  AddUser("new");
  ASSERT_TRUE(tokens_.Create(Form("new", "password-1")).has_value());
  EXPECT_EQ(TokenOf("new").Version, second.Version);

  struct Case {
    const char* lifetime;
    const char* duration;
    bool expires;
  };
  const Case cases[] = {{"1h", "1h", true}, {"0", "0", false}, {"", "30d", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lifetime);
    auto updated = tokens_.Update(Form("old", "password-1", c.lifetime));
    ASSERT_TRUE(updated.has_value()) << updated.error();
    const database::DBToken after = TokenOf("old");
    EXPECT_EQ(after.ID, before.ID);
    EXPECT_EQ(after.Version, first_.Version);
    EXPECT_EQ(TokenPart(after.Token, 1)["version"], first_.Version);
    EXPECT_EQ(after.DurationTime, c.duration);
    EXPECT_EQ(after.ExpiredTime.has_value(), c.expires);
    EXPECT_EQ(TokenPart(after.Token, 1).contains("exp"), c.expires);
    EXPECT_EQ(tokens_.Validate(after.Token).value_or(""), "old");
  }
  // Re-issuing counts nothing.
  EXPECT_EQ(CountOf(first_.Version), 1);
  EXPECT_EQ(CountOf(second.Version), 1);

  AddUser("tokenless");
  auto none = tokens_.Update(Form("tokenless", "password-1"));
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "not found old token from database.");

  ASSERT_TRUE(secrets_.Delete(true, {{"version", {std::to_string(first_.Version)}}}).has_value());
  auto withdrawn = tokens_.Update(Form("old", "password-1"));
  ASSERT_FALSE(withdrawn.has_value());
  EXPECT_EQ(withdrawn.error(), "not found old secrets from database.");

  auto wrong = tokens_.Update(Form("new", "password-x"));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_THAT(wrong.error(), HasSubstr("the store and new password not equal"));
}

TEST_P(TokenServerTest, ValidateProvesSignatureVersionAndTimes) {
  AddUser("carol");
  const std::string& key = first_.Secret;
  const int64_t v = first_.Version;
  const int64_t now = Now();
  const nlohmann::json hs256 = {{"alg", "HS256"}, {"typ", "JWT"}};
  auto claims = [&](nlohmann::json extra) {
    nlohmann::json c = {{"user_name", "carol"}, {"version", v}, {"iat", now - 5}};
    for (auto& [k, value] : extra.items()) {
      if (value.is_null()) {
        c.erase(k);
      } else {
        c[k] = value;
      }
    }
    return c;
  };
  const std::string good = HandMade(hs256, claims({}), key, EVP_sha256());
  std::string tampered = HandMade(hs256, claims({{"user_name", "mallory"}}), key, EVP_sha256());
  tampered = tampered.substr(0, tampered.rfind('.')) + good.substr(good.rfind('.'));

  struct Case {
    const char* what;
    std::string token;
    std::string result;  // the user name, or the error
    bool ok;
  };
  const Case cases[] = {
      {"valid, never expires", good, "carol", true},
      {"valid until later", HandMade(hs256, claims({{"exp", now + 60}}), key, EVP_sha256()),
       "carol", true},
      {"HS512 verifies the same way",
       HandMade({{"alg", "HS512"}, {"typ", "JWT"}}, claims({}), key, EVP_sha512()), "carol", true},
      {"version as a float",
       HandMade(hs256, claims({{"version", static_cast<double>(v)}}), key, EVP_sha256()), "carol",
       true},
      {"wrong signature", HandMade(hs256, claims({}), key + "x", EVP_sha256()),
       "parse token error, signature is invalid", false},
      {"tampered claims", tampered, "parse token error, signature is invalid", false},
      {"expired", HandMade(hs256, claims({{"exp", now - 10}}), key, EVP_sha256()),
       "parse token error, token is expired", false},
      {"issued an hour ahead", HandMade(hs256, claims({{"iat", now + 3600}}), key, EVP_sha256()),
       "parse token error, token used before issued", false},
      {"unknown signing version", HandMade(hs256, claims({{"version", v + 1}}), key, EVP_sha256()),
       "parse token error, not found match secret key for this token in database.", false},
      {"no version", HandMade(hs256, claims({{"version", nullptr}}), key, EVP_sha256()),
       "parse token error, not found match secret key for this token in database.", false},
      {"version as text",
       HandMade(hs256, claims({{"version", std::to_string(v)}}), key, EVP_sha256()),
       "parse token error, not found match secret key for this token in database.", false},
      {"no user name", HandMade(hs256, claims({{"user_name", nullptr}}), key, EVP_sha256()),
       "parse token error, token has no user_name claim", false},
      {"numeric user name", HandMade(hs256, claims({{"user_name", 7}}), key, EVP_sha256()),
       "parse token error, token has no user_name claim", false},
      {"unsigned", HandMade({{"alg", "none"}}, claims({}), key, nullptr),
       "parse token error, signing method (alg) is unavailable", false},
      {"not a token", "abc", "parse token error, token contains an invalid number of segments",
       false},
      {"empty", "", "parse token error, token contains an invalid number of segments", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto user = tokens_.Validate(c.token);
    ASSERT_EQ(user.has_value(), c.ok) << (user ? *user : user.error().text());
    EXPECT_EQ(c.ok ? *user : user.error().text(), c.result);
  }

  // Withdrawing the secret withdraws its tokens; with no secret at all the
  // node cannot prove any token.
  ASSERT_TRUE(fixtures::IsOk(secrets_.Create()));
  ASSERT_TRUE(secrets_.Delete(true, {{"version", {std::to_string(v)}}}).has_value());
  EXPECT_EQ(tokens_.Validate(good).error(),
            "parse token error, not found match secret key for this token in database.");
  ASSERT_TRUE(fixtures::IsOk(secrets_.Clear()));
  EXPECT_EQ(tokens_.Validate(good).error(), "not found secrets from database.");
}

TEST_P(TokenServerTest, DeletedTokenRowsStillValidateWhileTheirSecretExists) {
  AddUser("dave");
  ASSERT_TRUE(tokens_.Create(Form("dave", "password-1")).has_value());
  const std::string token = TokenOf("dave").Token;
  ASSERT_TRUE(tokens_.Delete(false, {{"user_name", {"dave"}}}).has_value());
  EXPECT_EQ(tokens_.Validate(token).value_or("refused"), "dave");
  ASSERT_TRUE(tokens_.Delete(true, {{"user_name", {"dave"}}}).has_value());
  EXPECT_THAT(Tokens({{"deleted_at", std::string()}}), IsEmpty());
  EXPECT_EQ(tokens_.Validate(token).value_or("refused"), "dave");
}

// A token is valid only while its user exists: a signature that never
// expires must not outlive the account.
TEST_P(TokenServerTest, ATokenEndsWithItsUser) {
  for (bool force : {false, true}) {
    SCOPED_TRACE(force ? "forced delete" : "soft delete");
    AddUser("gus");
    ASSERT_TRUE(tokens_.Create(Form("gus", "password-1", "0")).has_value());
    const std::string token = TokenOf("gus").Token;
    ASSERT_EQ(tokens_.Validate(token).value_or("refused"), "gus");
    ASSERT_TRUE(users_.Delete(false, {{"user_name", {"gus"}}}).has_value());
    if (force) ASSERT_TRUE(users_.Delete(true, {{"user_name", {"gus"}}}).has_value());
    auto refused = tokens_.Validate(token);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text(), "the user gus of this token does not exist.");
    EXPECT_TRUE(refused.error().Is(ErrorKind::kDenied));
    ASSERT_TRUE(tokens_.Delete(false, {{"user_name", {"gus"}}}).has_value());
    ASSERT_TRUE(tokens_.Delete(true, {{"user_name", {"gus"}}}).has_value());
  }
}

TEST_P(TokenServerTest, ForcedDeleteRemovesOnlySoftDeletedRowsAndKeepsCountsInStep) {
  for (const char* key : {"name", "user_name"}) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(fixtures::IsOk(secrets_.Clear()));
    ASSERT_TRUE(fixtures::IsOk(tokens_.Clear()));
    ASSERT_TRUE(fixtures::IsOk(users_.Clear()));
    ASSERT_TRUE(fixtures::IsOk(secrets_.Create()));
    const int64_t ver1 = Secrets().front().Version;
    AddUser("erin");
    const std::string value = std::string(key) == "name" ? "erin-token" : "erin";

    ASSERT_TRUE(tokens_.Create(Form("erin", "password-1")).has_value());
    ASSERT_EQ(CountOf(ver1), 1);
    // A live token is never removed for good.
    auto live = tokens_.Delete(true, {{key, {value}}});
    ASSERT_FALSE(live.has_value());
    EXPECT_EQ(live.error(), "not found old token from database.");
    EXPECT_EQ(Tokens().size(), 1u);
    EXPECT_EQ(CountOf(ver1), 1);

    // Soft-deleted, then a new live token signed by a newer secret.
    auto soft = tokens_.Delete(false, {{key, {value}}});
    ASSERT_TRUE(soft.has_value()) << soft.error();
    ASSERT_TRUE(fixtures::IsOk(secrets_.Create()));
    const int64_t ver2 = Secrets().front().Version;
    ASSERT_TRUE(tokens_.Create(Form("erin", "password-1")).has_value());
    const database::DBToken current = TokenOf("erin");
    ASSERT_EQ(current.Version, ver2);
    ASSERT_EQ(CountOf(ver1), 1);
    ASSERT_EQ(CountOf(ver2), 1);

    auto forced = tokens_.Delete(true, {{key, {value}}, {"force-delete", {"true"}}});
    ASSERT_TRUE(forced.has_value()) << forced.error();
    EXPECT_THAT(Tokens({{"deleted_at", std::string()}}), IsEmpty());
    auto left = Tokens();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].ID, current.ID);
    EXPECT_EQ(CountOf(ver1), 0);
    EXPECT_EQ(CountOf(ver2), 1);

    // Nothing soft-deleted is left to remove.
    auto again = tokens_.Delete(true, {{key, {value}}});
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), "not found old token from database.");
    EXPECT_EQ(CountOf(ver2), 1);
  }
}

TEST_P(TokenServerTest, ForcedDeleteCountsEveryRemovedRowAndOutlivesAWithdrawnSecret) {
  AddUser("fay");
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(tokens_.Create(Form("fay", "password-1")).has_value());
    ASSERT_TRUE(tokens_.Delete(false, {{"user_name", {"fay"}}}).has_value());
  }
  ASSERT_EQ(CountOf(first_.Version), 2);
  ASSERT_TRUE(tokens_.Delete(true, {{"user_name", {"fay"}}}).has_value());
  EXPECT_EQ(CountOf(first_.Version), 0);
  EXPECT_THAT(Tokens({{"deleted_at", std::string()}}), IsEmpty());

  // The secret of a soft-deleted token was withdrawn: the row still goes.
  ASSERT_TRUE(tokens_.Create(Form("fay", "password-1")).has_value());
  ASSERT_TRUE(tokens_.Delete(false, {{"user_name", {"fay"}}}).has_value());
  ASSERT_TRUE(fixtures::IsOk(secrets_.Create()));
  ASSERT_TRUE(secrets_.Delete(true, {{"version", {std::to_string(first_.Version)}}}).has_value());
  auto forced = tokens_.Delete(true, {{"name", {"fay-token"}}});
  ASSERT_TRUE(forced.has_value()) << forced.error();
  EXPECT_THAT(Tokens({{"deleted_at", std::string()}}), IsEmpty());
  EXPECT_EQ(CountOf(Secrets().front().Version), 0);
}

TEST_P(TokenServerTest, DeleteRefusesUnknownKeysBeforeDeletingAnything) {
  AddUser("gus");
  ASSERT_TRUE(tokens_.Create(Form("gus", "password-1")).has_value());
  for (bool force : {false, true}) {
    auto refused =
        tokens_.Delete(force, {{"user_name", {"gus"}}, {"version", {"1", "2"}}, {"sync", {"x"}}});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "Unsupport params version=[1 2]");
    EXPECT_EQ(Tokens().size(), 1u);
  }
  auto nothing = tokens_.Delete(false, {{"sync", {"true"}}, {"force-delete", {}}});
  ASSERT_TRUE(fixtures::IsOk(nothing));
  EXPECT_EQ(Tokens().size(), 1u);
  // Value by value: a missing value stops the forced delete at its turn.
  ASSERT_TRUE(tokens_.Delete(false, {{"user_name", {"gus"}}}).has_value());
  auto partly = tokens_.Delete(true, {{"user_name", {"gus", "nobody"}}});
  ASSERT_FALSE(partly.has_value());
  EXPECT_EQ(partly.error(), "not found old token from database.");
  EXPECT_THAT(Tokens({{"deleted_at", std::string()}}), IsEmpty());
}

TEST_P(TokenServerTest, GetGivesTokensOrRawRowsAndSyncStoresRowsWithoutCounting) {
  AddUser("hal");
  ASSERT_TRUE(tokens_.Create(Form("hal", "password-1", "0")).has_value());
  const database::DBToken row = TokenOf("hal");

  auto listed = Text(tokens_.Get({{"user_name", "hal"}}));
  ASSERT_TRUE(listed.has_value()) << listed.error();
  auto list = v1::FromJson<std::vector<v1::Token>>(*listed);
  ASSERT_TRUE(list.has_value()) << list.error();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].TypeMeta.Kind, "Token");
  EXPECT_EQ((*list)[0].ObjectMeta.Name, "hal-token");
  EXPECT_EQ((*list)[0].Status.Token, row.Token);
  EXPECT_EQ((*list)[0].Status.DurationTime, "0");
  EXPECT_THAT(*listed, Not(HasSubstr("\"version\"")));

  auto raw = Text(tokens_.Get({{"sync", "true"}, {"user_name", "hal"}}));
  ASSERT_TRUE(raw.has_value()) << raw.error();
  auto rows = v1::FromJson<std::vector<database::DBToken>>(*raw);
  ASSERT_TRUE(rows.has_value()) << rows.error();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].Version, row.Version);
  EXPECT_EQ((*rows)[0].ID, row.ID);
  EXPECT_EQ(Text(tokens_.Get({{"user_name", "nobody"}})).value_or("?"), "[]");

  // Rows from another node: their ids are the sender's.
  database::DBToken peer = row;
  peer.ID = 9999;
  peer.UserName = "ivy";
  peer.Name = "ivy-token";
  peer.Model = {};
  auto synced = tokens_.Sync({peer, row});
  ASSERT_TRUE(synced.has_value()) << synced.error();
  EXPECT_EQ(Tokens().size(), 2u);
  EXPECT_NE(TokenOf("ivy").ID, 9999u);
  EXPECT_EQ(CountOf(first_.Version), 1);

  EXPECT_TRUE(tokens_.Clear().has_value());
  EXPECT_THAT(Tokens(), IsEmpty());
}

TEST_P(TokenServerTest, NoPasswordHashOrTokenReachesTheLogs) {
  log::LogCapture logs(5);
  AddUser("jan", "jan-secret-password");
  ASSERT_TRUE(tokens_.Create(Form("jan", "jan-secret-password")).has_value());
  ASSERT_TRUE(tokens_.Update(Form("jan", "jan-secret-password", "1h")).has_value());
  const database::DBToken row = TokenOf("jan");
  ASSERT_TRUE(fixtures::IsOk(tokens_.Validate(row.Token)));
  ASSERT_TRUE(Text(tokens_.Get({{"sync", "1"}})).has_value());
  ASSERT_TRUE(Text(secrets_.Get({})).has_value());
  ASSERT_TRUE(tokens_.Delete(false, {{"user_name", {"jan"}}}).has_value());
  ASSERT_TRUE(tokens_.Delete(true, {{"user_name", {"jan"}}}).has_value());
  const std::string text = logs.Text();
  EXPECT_THAT(text, HasSubstr("oauth_token"));  // statements were logged
  const std::string hash = testing::Users({{"user_name", "jan"}}).front().PasswordHash;
  for (const std::string& secret : {std::string("jan-secret-password"), hash, row.Token,
                                    row.Token.substr(row.Token.rfind('.') + 1), first_.Secret}) {
    EXPECT_THAT(text, Not(HasSubstr(secret)));
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, TokenServerTest, dbtest::AllStores(), dbtest::StoreName);

}  // namespace
}  // namespace quellith::oauth
