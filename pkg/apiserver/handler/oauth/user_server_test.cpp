// User services over both stores: accounts with their hashes, password
// change, listings with and without hashes, deletion, syncs between nodes
// and no password or hash in the logs.
#include "pkg/apiserver/handler/oauth/user_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/api/v1/json.h"
#include "pkg/apiserver/handler/oauth/password.h"
#include "pkg/apiserver/handler/oauth/test_fixture.h"
#include "test/assert_ok.h"
#include "util/log/log_capture.h"

namespace quellith::oauth {
namespace {

using testing::Text;

using ::testing::ElementsAre;
using testing::Form;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using testing::Users;

std::vector<std::string> Names(const std::vector<database::DBUser>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.UserName);
  return out;
}

using UserServerTest = testing::OauthStoreTest;

TEST_P(UserServerTest, CreateAndUpdateStoreTheHashOfThePassword) {
  UserAPIServer users;
  auto created = users.Create(Form("kim", "first-password"));
  ASSERT_TRUE(created.has_value()) << created.error();
  const auto rows = Users();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(checkPasswordAndHash(rows[0].PasswordHash, "first-password").has_value());

  struct Case {
    const char* what;
    v1::UserForm form;
    std::string error;
  };
  const Case refused[] = {
      {"existing name", Form("kim", "other-password"),
       "Create user info to database, user already exist, not need to create again."},
      {"password over 72 bytes", Form("lee", std::string(73, 'p')),
       "generate user password to hash bytes failed, "},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    auto result = users.Create(c.form);
    ASSERT_FALSE(result.has_value());
    EXPECT_THAT(result.error(), StartsWith(c.error));
  }
  EXPECT_THAT(Names(Users()), ElementsAre("kim"));

  auto updated = users.Update(Form("kim", "second-password"));
  ASSERT_TRUE(updated.has_value()) << updated.error();
  EXPECT_TRUE(CheckUserInfo(Form("kim", "second-password")).has_value());
  EXPECT_FALSE(CheckUserInfo(Form("kim", "first-password")).has_value());

  auto missing = users.Update(Form("nobody", "some-password"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(),
            "Update user info from database failed, cannot update user, user info not found "
            "from database.");
  auto too_long = users.Update(Form("kim", std::string(100, 'x')));
  ASSERT_FALSE(too_long.has_value());
  EXPECT_THAT(too_long.error(), StartsWith("generate user password to hash bytes failed, "));
  EXPECT_TRUE(CheckUserInfo(Form("kim", "second-password")).has_value());
}

TEST_P(UserServerTest, GetShowsHashesOnlyForSync) {
  UserAPIServer users;
  ASSERT_TRUE(users.Create(Form("mia", "mia-password")).has_value());
  ASSERT_TRUE(users.Create(Form("ned", "ned-password")).has_value());
  ASSERT_TRUE(users.Delete(false, {{"user_name", {"ned"}}}).has_value());

  auto plain = Text(users.Get({}));
  ASSERT_TRUE(plain.has_value()) << plain.error();
  EXPECT_THAT(*plain, Not(HasSubstr("assword")));
  auto infos = v1::FromJson<std::vector<v1::UserInfo>>(*plain);
  ASSERT_TRUE(infos.has_value()) << infos.error();
  ASSERT_EQ(infos->size(), 1u);
  EXPECT_EQ((*infos)[0].UserName, "mia");
  ASSERT_TRUE((*infos)[0].Timestamp.has_value());
  EXPECT_TRUE((*infos)[0].Timestamp->CreatedTime.has_value());
  EXPECT_TRUE((*infos)[0].Timestamp->UpdatedTime.has_value());
  EXPECT_FALSE((*infos)[0].Timestamp->DeleteTime.has_value());

  auto deleted =
      v1::FromJson<std::vector<v1::UserInfo>>(Text(users.Get({{"deleted_at", ""}})).value());
  ASSERT_TRUE(fixtures::IsOk(deleted));
  ASSERT_EQ(deleted->size(), 1u);
  EXPECT_EQ((*deleted)[0].UserName, "ned");
  EXPECT_TRUE((*deleted)[0].Timestamp->DeleteTime.has_value());

  for (const db::CondValue& value : {db::CondValue(std::string()), db::CondValue(false)}) {
    auto raw = Text(users.Get({{"sync", value}, {"user_name", "mia"}}));
    ASSERT_TRUE(raw.has_value()) << raw.error();
    auto rows = v1::FromJson<std::vector<database::DBUser>>(*raw);
    ASSERT_TRUE(rows.has_value()) << rows.error();
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].PasswordHash, Users({{"user_name", "mia"}})[0].PasswordHash);
  }
  EXPECT_EQ(Text(users.Get({{"user_name", "nobody"}})).value_or("?"), "[]");
}

TEST_P(UserServerTest, DeleteSyncAndClear) {
  UserAPIServer users;
  for (const char* name : {"oli", "pat", "quin"}) {
    ASSERT_TRUE(users.Create(Form(name, "password-1")).has_value());
  }
  auto refused = users.Delete(true, {{"user_name", {"oli"}}, {"name", {"pat"}}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Unsupport params name=[pat]");
  EXPECT_EQ(Users().size(), 3u);

  auto soft = users.Delete(false, {{"user_name", {"oli", "pat"}}, {"sync", {"true"}}});
  ASSERT_TRUE(soft.has_value()) << soft.error();
  EXPECT_THAT(Names(Users()), ElementsAre("quin"));
  ASSERT_TRUE(users.Delete(true, {{"user_name", {"oli"}}}).has_value());
  EXPECT_THAT(Names(Users({{"deleted_at", ""}})), ElementsAre("pat"));

  // A row from another node: the password proves itself here too.
  database::DBUser peer = Users({{"user_name", "quin"}})[0];
  peer.ID = 4242;
  peer.UserName = "remote";
  peer.Model = {};
  auto synced = users.Sync({peer});
  ASSERT_TRUE(synced.has_value()) << synced.error();
  EXPECT_TRUE(CheckUserInfo(Form("remote", "password-1")).has_value());
  EXPECT_NE(Users({{"user_name", "remote"}})[0].ID, 4242u);

  EXPECT_TRUE(users.Clear().has_value());
  EXPECT_THAT(Users(), IsEmpty());
  EXPECT_THAT(Users({{"deleted_at", ""}}), IsEmpty());
}

TEST_P(UserServerTest, NoPasswordOrHashReachesTheLogs) {
  log::LogCapture logs(5);
  UserAPIServer users;
  ASSERT_TRUE(users.Create(Form("rae", "rae-first-password")).has_value());
  ASSERT_TRUE(users.Update(Form("rae", "rae-second-password")).has_value());
  ASSERT_TRUE(CheckUserInfo(Form("rae", "rae-second-password")).has_value());
  ASSERT_FALSE(CheckUserInfo(Form("rae", "rae-wrong-password")).has_value());
  ASSERT_TRUE(Text(users.Get({{"sync", ""}})).has_value());
  const std::string hash = Users()[0].PasswordHash;
  const std::string text = logs.Text();
  EXPECT_THAT(text, HasSubstr("oauth_user"));
  for (const std::string& secret :
       {std::string("rae-first-password"), std::string("rae-second-password"),
        std::string("rae-wrong-password"), hash}) {
    EXPECT_THAT(text, Not(HasSubstr(secret)));
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, UserServerTest, dbtest::AllStores(), dbtest::StoreName);

}  // namespace
}  // namespace quellith::oauth
