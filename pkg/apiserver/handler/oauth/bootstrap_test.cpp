// The bootstrap of the administrator (secret, user, token, in that order):
// what a first start creates, that a second start creates nothing, and
// that an existing administrator keeps its password.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/apiserver/handler/oauth/password.h"
#include "pkg/apiserver/handler/oauth/secret_server.h"
#include "pkg/apiserver/handler/oauth/test_fixture.h"
#include "pkg/apiserver/handler/oauth/token_server.h"
#include "pkg/apiserver/handler/oauth/user_server.h"
#include "util/log/log_capture.h"

namespace quellith::oauth {
namespace {

using ::testing::ElementsAre;
using testing::Form;
using ::testing::HasSubstr;
using testing::kAdminPassword;
using ::testing::Not;

// The three Init results in bootstrap order ("created", "" when there was
// nothing to create, or the error); an error ends the sequence.
std::vector<std::string> Bootstrap() {
  std::vector<std::string> results;
  auto word = [](const Result<bool>& made) -> std::string {
    if (!made) return "ERR " + made.error();
    return *made ? "created" : "";
  };
  for (const auto& step :
       {+[] { return SecretAPIServer().Init(); }, +[] { return UserAPIServer().Init(); },
        +[] { return TokenAPIServer().Init(); }}) {
    auto made = step();
    results.push_back(word(made));
    if (!made) break;
  }
  return results;
}

using BootstrapTest = testing::OauthStoreTest;

TEST_P(BootstrapTest, FirstStartCreatesTheAdministratorAndASecondStartNothing) {
  log::LogCapture logs;
  EXPECT_THAT(Bootstrap(), ElementsAre("created", "created", "created"));
  const auto secrets = testing::Secrets();
  ASSERT_EQ(secrets.size(), 1u);
  EXPECT_EQ(secrets[0].Count, 1);
  const auto users = testing::Users();
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].UserName, "admin");
  EXPECT_TRUE(CheckUserInfo(Form("admin", kAdminPassword)).has_value());

  const database::DBToken token = testing::TokenOf("admin");
  EXPECT_EQ(token.Name, "admin-token");
  EXPECT_EQ(token.Version, secrets[0].Version);
  EXPECT_EQ(token.DurationTime, "0");
  EXPECT_FALSE(token.ExpiredTime.has_value());
  EXPECT_FALSE(testing::TokenPart(token.Token, 1).contains("exp"));
  EXPECT_EQ(TokenAPIServer().Validate(token.Token).value_or("refused"), "admin");

  EXPECT_THAT(Bootstrap(), ElementsAre("", "", ""));
  EXPECT_EQ(testing::Secrets(), secrets);
  EXPECT_EQ(testing::Users(), users);
  EXPECT_EQ(testing::Tokens(), std::vector<database::DBToken>{token});

  const std::string text = logs.Text();
  for (const char* line :
       {"Init system secret key success", "Init system user success.", "Init system token success.",
        "Init secret key success, node had secret key, not need to create.",
        "Init system user (brimvale-admin) success, system has this user, not need to create.",
        "Init system token success, system has admin token, not need to create."}) {
    EXPECT_THAT(text, HasSubstr(line));
  }
  for (const std::string& secret :
       {std::string(kAdminPassword), secrets[0].Secret, users[0].PasswordHash, token.Token}) {
    EXPECT_THAT(text, Not(HasSubstr(secret)));
  }
}

TEST_P(BootstrapTest, AnExistingAdministratorKeepsItsPassword) {
  ASSERT_TRUE(UserAPIServer().Create(Form("admin", "changed-password")).has_value());
  // The token is made with the shared password, which no longer proves the
  // administrator: the bootstrap stops there and changes nothing.
  auto results = Bootstrap();
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0], "created");
  EXPECT_EQ(results[1], "");
  EXPECT_THAT(results[2], HasSubstr("ERR check password and passwordhash failed"));
  EXPECT_TRUE(CheckUserInfo(Form("admin", "changed-password")).has_value());
  EXPECT_TRUE(testing::Tokens().empty());

  // With its token in place, later starts succeed and create nothing.
  ASSERT_TRUE(TokenAPIServer().Create(Form("admin", "changed-password", "0")).has_value());
  EXPECT_THAT(Bootstrap(), ElementsAre("", "", ""));
}

INSTANTIATE_TEST_SUITE_P(Stores, BootstrapTest, dbtest::AllStores(), dbtest::StoreName);

}  // namespace
}  // namespace quellith::oauth
