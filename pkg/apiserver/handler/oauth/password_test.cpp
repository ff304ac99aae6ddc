// Password hashes in their stored form and the password check of a user:
// round trips, refusal of what bcrypt cannot take whole, and the failures.
#include "pkg/apiserver/handler/oauth/password.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/apiserver/handler/oauth/test_fixture.h"
#include "pkg/apiserver/handler/oauth/user_server.h"

namespace quellith::oauth {
namespace {

using testing::Form;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

TEST(PasswordHashTest, StoredFormIsBase64OfABcryptHashAtCost10) {
  auto stored = generatePasswordHash("correct horse");
  ASSERT_TRUE(stored.has_value()) << stored.error();
  auto hash = crypto::Base64Decode(*stored);
  ASSERT_TRUE(hash.has_value()) << hash.error();
  EXPECT_EQ(hash->size(), 60u);
  EXPECT_THAT(*hash, MatchesRegex(R"(\$2b\$10\$[./A-Za-z0-9]{53})"));
  EXPECT_EQ(crypto::Base64Encode(*hash), *stored);  // padded standard alphabet

  EXPECT_TRUE(checkPasswordAndHash(*stored, "correct horse").has_value());
  // A fresh salt each time.
  auto again = generatePasswordHash("correct horse");
  ASSERT_TRUE(again.has_value());
  EXPECT_NE(*again, *stored);
  EXPECT_TRUE(checkPasswordAndHash(*again, "correct horse").has_value());
}

TEST(PasswordHashTest, WrongOrOverlongPasswordsAndBadHashesAreRefused) {
  const std::string longest(72, 'p');
  auto stored = generatePasswordHash(longest);
  ASSERT_TRUE(stored.has_value()) << stored.error();
  ASSERT_TRUE(checkPasswordAndHash(*stored, longest).has_value());

  struct Case {
    const char* what;
    std::string stored;
    std::string password;
    std::string error;
  };
  const Case cases[] = {
      {"wrong password", *stored, std::string(71, 'p') + "q",
       "check password and passwordhash failed, the store and new password not equal, "},
      // bcrypt would read only the first 72 bytes: the longer password must
      // not pass as the shorter one.
      {"longer than bcrypt takes", *stored, longest + "extra",
       "check password and passwordhash failed, the store and new password not equal, "},
      {"not Base64", "$2b$10$not-base64!", longest, "decode passwordhash to bytes failed, "},
      {"Base64 of something else", crypto::Base64Encode("plain text"), longest,
       "check password and passwordhash failed, the store and new password not equal, "},
      {"empty stored hash", "", longest,
       "check password and passwordhash failed, the store and new password not equal, "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto checked = checkPasswordAndHash(c.stored, c.password);
    ASSERT_FALSE(checked.has_value());
    EXPECT_THAT(checked.error(), StartsWith(c.error));
  }

  for (const std::string& bad : {longest + "x", std::string("nul\0byte", 8)}) {
    auto refused = generatePasswordHash(bad);
    ASSERT_FALSE(refused.has_value());
    EXPECT_THAT(refused.error(), StartsWith("generate user password to hash bytes failed, "));
  }
}

using CheckUserInfoTest = testing::OauthStoreTest;

TEST_P(CheckUserInfoTest, ProvesANameAndPasswordAgainstTheLiveUser) {
  UserAPIServer users;
  ASSERT_TRUE(users.Create(Form("alice", "alice-password")).has_value());
  EXPECT_TRUE(CheckUserInfo(Form("alice", "alice-password")).has_value());

  struct Case {
    v1::UserForm form;
    std::string error;
  };
  const Case cases[] = {
      {Form("alice", "alice-passwort"),
       "check password and passwordhash failed, the store and new password not equal, "},
      {Form("alice", std::string(80, 'a')),
       "check password and passwordhash failed, the store and new password not equal, "},
      {Form("bob", "alice-password"),
       "user=bob not found from database, please register it before."},
      // An empty name names no user: it must not select every row.
      {Form("", "alice-password"), "user= not found from database, please register it before."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form.UserName + "/" + c.form.Password);
    auto checked = CheckUserInfo(c.form);
    ASSERT_FALSE(checked.has_value());
    EXPECT_THAT(checked.error(), StartsWith(c.error));
  }

  // A soft-deleted user no longer proves itself.
  ASSERT_TRUE(users.Delete(false, {{"user_name", {"alice"}}}).has_value());
  auto gone = CheckUserInfo(Form("alice", "alice-password"));
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error(), "user=alice not found from database, please register it before.");
}

INSTANTIATE_TEST_SUITE_P(Stores, CheckUserInfoTest, dbtest::AllStores(), dbtest::StoreName);

}  // namespace
}  // namespace quellith::oauth
