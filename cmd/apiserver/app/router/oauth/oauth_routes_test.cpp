// The account routes served for real: real handlers, services and token
// validation over a temporary store, requests over loopback HTTP.
#include <gmock/gmock.h>

#include "pkg/api/v1/sync_limits.h"
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cmd/apiserver/app/router/testing/served_api.h"
#include "pkg/api/v1/datetime.h"
#include "pkg/apiserver/handler/oauth/password.h"
#include "pkg/apiserver/handler/oauth/signing.h"
#include "pkg/database/oauth_secret/oauth_secret.h"

namespace quellith::router::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* kCarolPassword = "carol-pass-4410";

class OauthRoutesTest : public ServedApiTest {
 protected:
  void AddUser(const std::string& name, const std::string& password) {
    ASSERT_TRUE(quellith::oauth::UserAPIServer().Create(Form(name, password)));
    ASSERT_TRUE(quellith::oauth::TokenAPIServer().Create(Form(name, password)));
  }
  static std::set<std::string> LiveUsers() {
    std::set<std::string> names;
    for (const auto& row : dbtest::MustGetRows(database::Users(), {})) names.insert(row.UserName);
    return names;
  }
  static std::set<std::string> LiveTokens() {
    std::set<std::string> names;
    for (const auto& row : dbtest::MustGetRows(database::Tokens(), {})) names.insert(row.Name);
    return names;
  }
  static size_t SecretCount() { return dbtest::MustGetRows(database::Secrets(), {}).size(); }
};

TEST_P(OauthRoutesTest, ListingKeysKeptDroppedAndRefused) {
  struct Case {
    std::string path, query, token;
    std::string refused;  // "" when the listing answers
  };
  const std::string admin = admin_token_, bob = bob_token_;
  const std::vector<Case> cases = {
      {"/oauth/users", "user_name=bob&deleted_at=&ip=10.0.0.1&user-name=admin", bob, ""},
      {"/oauth/users", "sync=true&user_name=bob", admin, ""},
      {"/oauth/users", "redirect=false", bob,
       "Get users failed, parse input params error: Unsupport params redirect=[false]"},
      {"/oauth/users", "name=a&name=b", bob,
       "Get users failed, parse input params error: Unsupport params name=[a b]"},
      // A refused key's values are logged and answered; a secret stays hidden.
      {"/oauth/users", "password=hunter2", bob,
       "Get users failed, parse input params error: Unsupport params password=[***]"},
      {"/oauth/tokens",
       "name=bob-token&version=1&redirect=false&user_name=bob&expired_time=2030-01-01T00:00:00Z&ip="
       "x&user-name=admin",
       bob, ""},
      {"/oauth/tokens", "sync=true", bob, ""},
      {"/oauth/tokens", "host=x", bob,
       "Get token failed, parse input params error: Unsupport params host=[x]"},
      {"/oauth/secrets", "sync=true&version=1&deleted_at=&not-used-secrets=1&ip=x&user-name=admin",
       admin, ""},
      {"/oauth/secrets", "redirect=false", admin,
       "Get secrets failed, parse input params error: Unsupport params redirect=[false]"},
      {"/oauth/secrets", "user_name=bob", admin,
       "Get secrets failed, parse input params error: Unsupport params user_name=[bob]"},
  };
  for (const auto& c : cases) {
    const Reply reply = Send("GET", c.path, c.query, c.token);
    if (c.refused.empty()) {
      EXPECT_TRUE(reply.ok()) << c.path << "?" << c.query << ": " << reply.body;
    } else {
      EXPECT_EQ(reply.message, c.refused) << c.path << "?" << c.query;
    }
  }
  // A kept key filters; a dropped one does not.
  EXPECT_THAT(Send("GET", "/oauth/users", "user_name=bob", bob).Text(),
              Not(HasSubstr(R"("userName":"admin")")));
  EXPECT_THAT(Send("GET", "/oauth/users", "ip=10.0.0.1", bob).Text(),
              HasSubstr(R"("userName":"admin")"));
}

TEST_P(OauthRoutesTest, TokenListingIsNarrowedToTheCallerButForTheAdministrator) {
  AddUser("carol", kCarolPassword);
  // bob asks for another user's rows, by token and by name and password:
  // the filter holds, so nothing is found (his own rows are no answer).
  for (const auto& reply :
       {Send("GET", "/oauth/tokens", "user_name=admin", bob_token_),
        Send("GET", "/oauth/tokens", "user_name=carol", bob_token_),
        Send("GET", "/oauth/tokens", "user_name=admin&token=" + bob_token_),
        Send("GET", "/oauth/tokens", "name=bob-token&user_name=admin", bob_token_),
        Send("GET", "/oauth/tokens",
             std::string("user_name=admin&user-name=bob&password=") + kBobPassword)}) {
    ASSERT_TRUE(reply.ok()) << reply.body;
    EXPECT_THAT(reply.Text(), Not(HasSubstr("userName"))) << reply.body;
    EXPECT_THAT(reply.Text(), Not(HasSubstr(admin_token_)));
  }
  const Reply own = Send("GET", "/oauth/tokens", "user_name=bob", bob_token_);
  EXPECT_THAT(own.Text(), HasSubstr(R"("userName":"bob")")) << own.body;
  const Reply all = Send("GET", "/oauth/tokens", "", bob_token_);
  EXPECT_THAT(all.Text(), HasSubstr(R"("userName":"bob")")) << all.body;
  EXPECT_THAT(all.Text(), Not(HasSubstr("carol")));

  const Reply admin = Send("GET", "/oauth/tokens", "user_name=carol", admin_token_);
  ASSERT_TRUE(admin.ok()) << admin.body;
  EXPECT_THAT(admin.Text(), HasSubstr(R"("userName":"carol")"));
  EXPECT_THAT(admin.Text(), Not(HasSubstr(R"("userName":"bob")")));

  // The mark user-name=admin proves nothing.
  EXPECT_THAT(Send("GET", "/oauth/tokens", "user-name=admin").message,
              HasSubstr("please input params \"password\"."));
}

TEST_P(OauthRoutesTest, UserListingWithSyncIsForTheAdministratorOnly) {
  const Reply names = Send("GET", "/oauth/users", "", bob_token_);
  ASSERT_TRUE(names.ok()) << names.body;
  EXPECT_THAT(names.Text(), HasSubstr(R"("userName":"bob")"));
  EXPECT_THAT(names.Text(), Not(HasSubstr("passwordHash")));

  const Reply refused = Send("GET", "/oauth/users", "sync=true", bob_token_);
  EXPECT_THAT(refused.message, StartsWith("Get users failed, "));
  EXPECT_TRUE(refused.Text().empty());
  EXPECT_THAT(refused.body, Not(HasSubstr("passwordHash")));

  const Reply raw = Send("GET", "/oauth/users", "sync=true", admin_token_);
  ASSERT_TRUE(raw.ok()) << raw.body;
  EXPECT_THAT(raw.Text(), HasSubstr("passwordHash"));
  EXPECT_THAT(raw.Text(), HasSubstr(R"("userName":"admin")"));

  EXPECT_THAT(Send("GET", "/oauth/users").message, HasSubstr("Token interceptor: "));
}

// Who may replace a password and delete users and tokens. Cases run in
// order on one store; `removes` names the row an admitted delete takes away.
TEST_P(OauthRoutesTest, UpdatesAndDeletesByCaller) {
  AddUser("carol", kCarolPassword);
  const std::string carol = TokenOf("carol");
  struct Case {
    std::string what, path, token, body;
    std::string refused;  // prefix of the refusal; "" when admitted
    std::string removes = "";
  };
  const auto form = [](const std::string& user, const std::string& password) {
    return R"({"userName":")" + user + R"(","password":")" + password + R"("})";
  };
  const std::string nil = "Token interceptor: authorization is nil";
  const std::vector<Case> cases = {
      {"bob on himself", "/oauth/users/update", bob_token_, form("bob", "bob-new-pass-1"), ""},
      {"bob on carol", "/oauth/users/update", bob_token_, form("carol", "stolen-pass-1"),
       "Update user failed, "},
      {"bob on admin", "/oauth/users/update", bob_token_, form("admin", "stolen-pass-1"),
       "Update user failed, "},
      {"no token", "/oauth/users/update", "", form("bob", "stolen-pass-1"), nil},
      {"admin on carol", "/oauth/users/update", admin_token_, form("carol", "carol-new-pass"), ""},

      {"bob on carol's token", "/oauth/tokens/delete", bob_token_, R"({"name":["carol-token"]})",
       "Delete tokens failed, "},
      {"bob on carol's tokens by user", "/oauth/tokens/delete", bob_token_,
       R"({"user_name":["bob","carol"]})", "Delete tokens failed, "},
      {"bob on admin-token", "/oauth/tokens/delete", bob_token_, R"({"name":["admin-token"]})",
       "Delete tokens failed, "},
      {"admin on admin-token", "/oauth/tokens/delete", admin_token_, R"({"name":["admin-token"]})",
       "Delete tokens failed, "},
      {"admin on admin's tokens", "/oauth/tokens/delete", admin_token_,
       R"({"user_name":["admin"]})", "Delete tokens failed, "},
      {"no token", "/oauth/tokens/delete", "", R"({"name":["bob-token"]})", nil},
      {"admin on carol's token", "/oauth/tokens/delete", admin_token_,
       R"({"name":["carol-token"]})", "", "carol-token"},
      {"bob on his token", "/oauth/tokens/delete", bob_token_, R"({"name":["bob-token"]})", "",
       "bob-token"},

      {"bob on carol", "/oauth/users/delete", bob_token_, R"({"user_name":["carol"]})",
       "Delete users failed, "},
      {"bob on admin", "/oauth/users/delete", bob_token_, R"({"user_name":["admin"]})",
       "Delete users failed, "},
      {"admin on admin", "/oauth/users/delete", admin_token_, R"({"user_name":["admin"]})",
       "Delete users failed, "},
      {"no token", "/oauth/users/delete", "", R"({"user_name":["bob"]})", nil},
      {"admin on carol", "/oauth/users/delete", admin_token_, R"({"user_name":["carol"]})", "",
       "carol"},
      {"bob on himself", "/oauth/users/delete", bob_token_, R"({"user_name":["bob"]})", "", "bob"},
  };
  std::set<std::string> users = LiveUsers(), tokens = LiveTokens();
  for (const auto& c : cases) {
    const Reply reply =
        Send("POST", c.path, "", c.token.empty() ? std::nullopt : std::optional(c.token), c.body);
    if (c.refused.empty()) {
      EXPECT_TRUE(reply.ok()) << c.what << " " << c.path << ": " << reply.body;
    } else {
      EXPECT_THAT(reply.message, StartsWith(c.refused)) << c.what << " " << c.path;
    }
    users.erase(c.removes);
    tokens.erase(c.removes);
    EXPECT_EQ(LiveUsers(), users) << c.what << " " << c.path;
    EXPECT_EQ(LiveTokens(), tokens) << c.what << " " << c.path;
  }
  // Only the admitted updates changed passwords.
  EXPECT_TRUE(quellith::oauth::CheckUserInfo(Form("admin", kServedAdminPassword)));
  auto bob_row = dbtest::MustGetRows(database::Users(), {{"user_name", "bob"}, {"deleted_at", "1"}});
  ASSERT_EQ(bob_row.size(), 1u);
  EXPECT_TRUE(quellith::oauth::checkPasswordAndHash(bob_row[0].PasswordHash, "bob-new-pass-1"));
}

// A refused value of tens of kilobytes comes back shortened by the one
// echo rule, whichever refusal quotes it: the reply stays small and shows
// the value's length.
TEST_P(OauthRoutesTest, RefusalsEchoAHugeValueShortened) {
  const std::string huge(60'000, 'n');
  // The value, or the bracketed list that holds it, shortened to its start
  // and its length.
  const std::string shortened = R"(n\.\.\. \(6000[02] bytes\))";
  struct Case {
    std::string what, path, token, body;
  };
  const std::vector<Case> cases = {
      {"another user's name", "/oauth/tokens/delete", bob_token_,
       R"({"user_name":[")" + huge + R"("]})"},
      {"another token's name", "/oauth/tokens/delete", bob_token_,
       R"({"name":[")" + huge + R"("]})"},
      {"another account", "/oauth/users/delete", bob_token_,
       R"({"user_name":[")" + huge + R"("]})"},
      {"an unknown key's value", "/oauth/tokens/delete", bob_token_,
       R"({"ip":[")" + huge + R"("]})"},
      {"an unknown key", "/oauth/users/delete", bob_token_, R"({")" + huge + R"(":["x"]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Reply reply = Send("POST", c.path, "", c.token, c.body);
    EXPECT_FALSE(reply.ok());
    EXPECT_THAT(reply.message, ::testing::ContainsRegex(shortened));
    EXPECT_LT(reply.body.size(), 1024u) << reply.body.substr(0, 300);
  }
}

TEST_P(OauthRoutesTest, BindingAndBodies) {
  // A 7-character password fails in binding and creates nothing.
  Reply reply = Send("POST", "/oauth/users/create", "", std::nullopt,
                     R"({"userName":"erin","password":"1234567"})");
  EXPECT_THAT(reply.message, StartsWith("Create user failed, parse input params to json error: "));
  EXPECT_THAT(reply.message, HasSubstr("'Password' failed on the 'min' tag"));
  EXPECT_EQ(LiveUsers().count("erin"), 0u);
  reply = Send("POST", "/oauth/users/create", "", std::nullopt,
               R"({"userName":"erin","password":"12345678"})");
  EXPECT_TRUE(reply.ok()) << reply.body;
  EXPECT_EQ(reply.Text(), "Create user info success.");

  // A user name reaches terminals and list flags: no control characters,
  // no ",". Nothing is created.
  const struct {
    std::string name, refusal;
  } refused_names[] = {
      {R"(evil\u001b[2J\u001b[H)", "userName holds the control character U+001B"},
      {R"(two\nlines)", "userName holds the control character U+000A"},
      {R"(c1\u0085)", "userName holds the control character U+0085"},
      {"a,b", "userName holds \",\""},
  };
  for (const auto& c : refused_names) {
    const size_t users = LiveUsers().size();
    reply = Send("POST", "/oauth/users/create", "", std::nullopt,
                 R"({"userName":")" + c.name + R"(","password":"12345678"})");
    EXPECT_THAT(reply.message, StartsWith("Create user failed, " + c.refusal)) << c.name;
    EXPECT_EQ(LiveUsers().size(), users) << c.name;
  }

  // A secret needs the right password, and nothing is made without it.
  const size_t secrets = SecretCount();
  reply = Send("POST", "/oauth/secrets/create", "", std::nullopt,
               R"({"userName":"bob","password":"wrong-pass-1"})");
  EXPECT_THAT(reply.message, StartsWith("Create secrets failed, check user info error, "));
  EXPECT_EQ(SecretCount(), secrets);
  reply = Send("POST", "/oauth/secrets/create", "", std::nullopt,
               std::string(R"({"userName":"bob","password":")") + kBobPassword + R"("})");
  EXPECT_EQ(reply.Text(), "Create secret key success.") << reply.body;
  EXPECT_EQ(SecretCount(), secrets + 1);

  // Sync takes a JSON array only; an empty one writes nothing.
  reply = Send("POST", "/oauth/secrets/sync", "", admin_token_, R"({"secret":"x"})");
  EXPECT_THAT(reply.message, StartsWith("Sync secrets failed, parse data to json error: "));
  reply = Send("POST", "/oauth/secrets/sync", "", admin_token_, "[]");
  EXPECT_EQ(reply.Text(), "Sync secrets to node success.") << reply.body;
  EXPECT_EQ(SecretCount(), secrets + 1);
  reply = Send("POST", "/oauth/users/sync", "", admin_token_, "{}");
  EXPECT_THAT(reply.message, StartsWith("Sync users failed, parse input params to json error: "));

  // Validate needs "token" and no bearer token.
  reply = Send("POST", "/oauth/tokens/validate");
  EXPECT_EQ(reply.message, "Validate token failed, not input params token string.");
  reply = Send("POST", "/oauth/tokens/validate", "token=" + bob_token_);
  EXPECT_EQ(reply.Text(), "Validate token success, token's userName is bob.") << reply.body;
  reply = Send("POST", "/oauth/tokens/validate", "token=nonsense");
  EXPECT_THAT(reply.message, StartsWith("Validate token failed, "));

  // Delete keys outside the table are refused before anything is deleted.
  reply = Send("POST", "/oauth/users/delete", "", admin_token_, R"({"name":["bob"]})");
  EXPECT_EQ(reply.message,
            "Delete users failed, parse input params to json error: Unsupport params name=[bob]");
  reply = Send("POST", "/oauth/secrets/delete", "", admin_token_, "[1]");
  EXPECT_THAT(reply.message,
              StartsWith("Delete secrets failed, parse data to json error: get conditions params "
                         "failed, "));
}

// A sync writes no row without the key it is stored by, and no more rows
// than one request may carry; a refused request writes nothing at all.
TEST_P(OauthRoutesTest, SyncRefusesKeylessRowsAndLongListsBeforeWritingAny) {
  const size_t users = LiveUsers().size();
  struct Case {
    const char* route;
    std::string body;
    const char* refusal;
  };
  std::string many = "[";
  for (size_t i = 0; i <= v1::kMaxSyncRows; ++i)
    many += (i ? "," : "") + std::string(R"({"userName":"u)") + std::to_string(i) + R"("})";
  many += "]";
  const std::vector<Case> cases = {
      {"/oauth/users/sync", R"([{"userName":"zed"},{"userName":""}])",
       "Sync users failed, a user row without its user name"},
      {"/oauth/users/sync", R"([{"userName":"zed"},{"passwordHash":"h"}])",
       "Sync users failed, a user row without its user name"},
      {"/oauth/tokens/sync", R"([{"name":"t"}])",
       "Sync token failed, a token row without its user name or token"},
      {"/oauth/tokens/sync", R"([{"name":"t","userName":"zed"}])",
       "Sync token failed, a token row without its user name or token"},
      {"/oauth/users/sync", many, "Sync users failed, sync refused, 2001 rows in one request, at most 2000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 80));
    const Reply reply = Send("POST", c.route, "", admin_token_, c.body);
    EXPECT_EQ(reply.message, c.refusal) << reply.body;
  }
  EXPECT_EQ(LiveUsers().size(), users);
  EXPECT_EQ(LiveUsers().count("zed"), 0u);
  const Reply fine = Send("POST", "/oauth/users/sync", "", admin_token_, R"([{"userName":"zed"}])");
  EXPECT_EQ(fine.Text(), "Sync user info to database success.") << fine.body;
  EXPECT_EQ(LiveUsers().count("zed"), 1u);
}

TEST_P(OauthRoutesTest, NotUsedSecretsOnANodeWithOneSecret) {
  ASSERT_EQ(SecretCount(), 1u);
  const Reply reply = Send("GET", "/oauth/secrets", "not-used-secrets=true", admin_token_);
  ASSERT_TRUE(reply.ok()) << reply.body;
  EXPECT_EQ(reply.Text(), "null");
}

TEST_P(OauthRoutesTest, SecretsDeleteDropsUserNameAndClearsEmptyTheTables) {
  const auto in_use = dbtest::MustGetRows(database::Secrets(), {}).front().Version;
  ASSERT_TRUE(quellith::oauth::SecretAPIServer().Create());
  auto version = in_use;
  for (const auto& row : dbtest::MustGetRows(database::Secrets(), {})) {
    if (row.Version != in_use) version = row.Version;
  }
  ASSERT_NE(version, in_use);
  Reply reply = Send("POST", "/oauth/secrets/delete", "user-name=admin", admin_token_,
                     R"({"version":[")" + std::to_string(version) + R"("]})");
  EXPECT_EQ(reply.Text(), "delete secrets from database success.") << reply.body;
  EXPECT_EQ(SecretCount(), 1u);
  reply = Send("POST", "/oauth/users/clear", "", admin_token_);
  EXPECT_EQ(reply.Text(), "Clear user from database success.") << reply.body;
  EXPECT_TRUE(LiveUsers().empty());
}

// The clears empty their tables (each in a test of its own: an empty secret
// or token table takes the administrator's token with it).
TEST_P(OauthRoutesTest, TokenUpdateAndSecretsClearAnswerTheirTexts) {
  Reply reply = Send("POST", "/oauth/tokens/update", "", std::nullopt,
                     std::string(R"({"userName":"bob","password":")") + kBobPassword + R"("})");
  EXPECT_EQ(reply.Text(), "Update user's token success.") << reply.body;
  reply = Send("POST", "/oauth/secrets/clear", "", admin_token_);
  EXPECT_EQ(reply.Text(), "Clear secret from database success.") << reply.body;
  EXPECT_EQ(SecretCount(), 0u);
}

TEST_P(OauthRoutesTest, TokensClearAnswersItsText) {
  const Reply reply = Send("POST", "/oauth/tokens/clear", "", admin_token_);
  EXPECT_EQ(reply.Text(), "Clear token from database success.") << reply.body;
  EXPECT_TRUE(LiveTokens().empty());
}

// On a member, writes and listings go to the leader with the caller's own
// proof: the token, or the name and password it gave.
TEST_P(OauthRoutesTest, AMemberForwardsWithTheCallersProof) {
  StubLeader leader(kLeaderIp,
                    {"/duzed-quellith/api/oauth/users/update", "/duzed-quellith/api/oauth/tokens",
                     "/duzed-quellith/api/oauth/users/delete"});
  ASSERT_TRUE(leader.ok());
  BeMemberOf(leader);

  const std::string bob_form = std::string(R"({"userName":"bob","password":"bob-pass-new-9"})");
  Reply reply = Send("POST", "/oauth/users/update", "", bob_token_, bob_form);
  EXPECT_EQ(reply.Text(), "Redirect Update users from leader success.") << reply.body;
  auto received = leader.Take();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].path, "/duzed-quellith/api/oauth/users/update");
  EXPECT_EQ(received[0].authorization, "Bearer " + bob_token_);
  EXPECT_THAT(received[0].body, HasSubstr(R"("userName":"bob")"));
  EXPECT_TRUE(quellith::oauth::CheckUserInfo(Form("bob", kBobPassword)))
      << "the member's copy is unchanged";

  // The refusal happens before anything is sent.
  reply = Send("POST", "/oauth/users/update", "", bob_token_,
               R"({"userName":"admin","password":"stolen-pass-1"})");
  EXPECT_THAT(reply.message, StartsWith("Update user failed, "));
  reply = Send("POST", "/oauth/users/delete", "", bob_token_, R"({"user_name":["admin"]})");
  EXPECT_THAT(reply.message, StartsWith("Delete users failed, "));
  EXPECT_TRUE(leader.Take().empty());

  reply = Send("GET", "/oauth/tokens",
               std::string("user_name=admin&user-name=bob&password=") + kBobPassword);
  EXPECT_EQ(reply.data.text, R"("leader-data")") << reply.body;
  received = leader.Take();
  ASSERT_EQ(received.size(), 1u);
  // The request goes as it came, the caller's name and password with it:
  // the leader proves them again and narrows the listing to that user.
  EXPECT_FALSE(received[0].authorization.has_value());
  EXPECT_EQ(received[0].query,
            (restful::QueryValues{
                {"password", {kBobPassword}}, {"user-name", {"bob"}}, {"user_name", {"admin"}}}));

  // A token travels in the header only, never in the forwarded query.
  for (const std::string& query :
       {std::string("user_name=admin"), "user_name=admin&token=" + bob_token_,
        std::string("user_name=admin&user-name=admin&password=x")}) {
    reply =
        Send("GET", "/oauth/tokens", query,
             query.find("token=") == std::string::npos ? std::optional(bob_token_) : std::nullopt);
    EXPECT_EQ(reply.data.text, R"("leader-data")") << reply.body;
    received = leader.Take();
    ASSERT_EQ(received.size(), 1u) << query;
    EXPECT_EQ(received[0].authorization, "Bearer " + bob_token_) << query;
    EXPECT_EQ(received[0].query, (restful::QueryValues{{"user_name", {"admin"}}})) << query;
  }
}

// A token is valid only while its user exists: once bob is deleted, his
// token (which never expires) is refused on this server, on a request a
// member forwarded here, and on a member before anything goes to its leader.
TEST_P(OauthRoutesTest, ADeletedUsersTokenIsRefusedEverywhere) {
  const std::string bob_form = R"({"userName":"bob","password":"bob-pass-new-9"})";
  ASSERT_EQ(Send("GET", "/oauth/users", "", bob_token_).code, 0);
  const Reply deleted =
      Send("POST", "/oauth/users/delete", "", admin_token_, R"({"user_name":["bob"]})");
  ASSERT_EQ(deleted.code, 0) << deleted.body;
  const std::string refused = "Token interceptor: the user bob of this token does not exist.";
  EXPECT_EQ(Send("GET", "/oauth/users", "", bob_token_).message, refused);
  EXPECT_EQ(Send("GET", "/oauth/tokens", "", bob_token_).message,
            "Access4User interceptor: validate token failed, the user bob of this token does not "
            "exist.");
  EXPECT_EQ(Send("POST", "/oauth/users/update", "", bob_token_, bob_form,
                 {{std::string(common::kForwardedHeader), "true"}})
                .message,
            refused);
  EXPECT_EQ(Send("POST", "/alert/emails/create-or-update", "", bob_token_, "{}").message, refused);
  // The administrator is untouched.
  EXPECT_EQ(Send("GET", "/oauth/users", "", admin_token_).code, 0);

  StubLeader leader(kLeaderIp, {"/duzed-quellith/api/oauth/users/update"});
  ASSERT_TRUE(leader.ok());
  BeMemberOf(leader);
  EXPECT_EQ(Send("POST", "/oauth/users/update", "", bob_token_, bob_form).message, refused);
  EXPECT_TRUE(leader.Take().empty());
}

// A server keeps what proving a token found, yet a token it has admitted
// (again and again) is refused on the very next request once its user is
// deleted, its secret is removed or replaced, or its expiry has passed, and
// exactly as a server that never saw the token refuses it.
TEST_P(OauthRoutesTest, AnAdmittedTokenIsRefusedOnceItsGroundsChange) {
  auto signer = quellith::oauth::getSecretInfo();
  ASSERT_TRUE(signer) << signer.error();
  // A token of `user` signed by `secret`, issued at `issued`.
  auto sign = [&](const std::string& user, const database::DBSecret& secret, int64_t issued,
                  int64_t lifetime) {
    auto token = quellith::oauth::generateTokenWithVersion(user, secret.Secret, secret.Version,
                                                           issued, lifetime);
    EXPECT_TRUE(token) << token.error();
    return token.value_or("");
  };
  auto add_secret = [&](int64_t version, const std::string& text) {
    database::DBSecret row;
    row.Secret = text;
    row.Version = version;
    EXPECT_TRUE(database::Secrets().Create(row));
    return row;
  };
  auto remove_secret = [](int64_t version) {
    EXPECT_TRUE(database::Secrets().Delete(false, {{"version", std::to_string(version)}}));
  };
  const std::string text_a(64, 'a'), text_b(64, 'b');
  struct Case {
    std::string name;
    std::function<std::string()> token;  // made before the change
    std::function<void()> change;
    std::string refused;
  };
  const std::string interceptor = "Token interceptor: ";
  // Three seconds ahead: the admitted requests must come before it even on
  // a busy machine.
  int64_t expiry = 0;
  const std::vector<Case> cases = {
      {"expired",
       [&] {
         const int64_t now = v1::Time::Now().UnixSeconds();
         expiry = now + 3;
         return sign("bob", *signer, now - 10, 13);
       },
       [&] {
         while (v1::Time::Now().UnixSeconds() <= expiry) {
           std::this_thread::sleep_for(std::chrono::milliseconds(50));
         }
       },
       interceptor + "parse token error, token is expired"},
      {"user deleted",
       [&] {
         AddUser("carol", kCarolPassword);
         return TokenOf("carol");
       },
       [] { EXPECT_TRUE(database::Users().Delete(false, {{"user_name", "carol"}})); },
       interceptor + "the user carol of this token does not exist."},
      {"secret removed",
       [&] {
         return sign("bob", add_secret(signer->Version + 1000, text_a),
                     v1::Time::Now().UnixSeconds(), 0);
       },
       [&] { remove_secret(signer->Version + 1000); },
       interceptor + "parse token error, not found match secret key for this token in database."},
      {"secret replaced under its version",
       [&] {
         return sign("bob", add_secret(signer->Version + 2000, text_a),
                     v1::Time::Now().UnixSeconds(), 0);
       },
       [&] {
         remove_secret(signer->Version + 2000);
         add_secret(signer->Version + 2000, text_b);
       },
       interceptor + "parse token error, signature is invalid"},
      {"every secret removed", [&] { return bob_token_; },
       [&] {
         for (const auto& secret : dbtest::MustGetRows(database::Secrets(), {})) {
           remove_secret(secret.Version);
         }
       },
       interceptor + "not found secrets from database."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string token = c.token();
    for (int i = 0; i < 3; ++i) {
      const Reply admitted = Send("GET", "/oauth/users", "", token);
      ASSERT_TRUE(admitted.ok()) << admitted.body;
    }
    c.change();
    const Reply refused = Send("GET", "/oauth/users", "", token);
    EXPECT_EQ(refused.message, c.refused);
    EXPECT_EQ(Send("GET", "/oauth/users", "", token).message, c.refused);
    // A server that never saw the token answers the same.
    Serve();
    const Reply cold = Send("GET", "/oauth/users", "", token);
    EXPECT_EQ(refused.status, cold.status);
    EXPECT_EQ(refused.code, cold.code);
    EXPECT_EQ(refused.message, cold.message);
    EXPECT_NE(refused.code, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, OauthRoutesTest, dbtest::AllStores(), dbtest::StoreName);

}  // namespace
}  // namespace quellith::router::testing
