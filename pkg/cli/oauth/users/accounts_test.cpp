// The account commands (secrets, tokens, users) against a loopback server
// that records requests.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <sstream>

#include "pkg/api/v1/json_text.h"
#include "pkg/cli/homeconfig/testing/home_fixture.h"
#include "pkg/cli/homeconfig/testing/typist.h"
#include "pkg/cli/oauth/secrets/secrets.h"
#include "pkg/cli/oauth/tokens/tokens.h"
#include "pkg/cli/oauth/users/users.h"
#include "pkg/cli/output/table.h"
#include "pkg/clientset/testing/recording_server.h"

namespace quellith::cli::oauth {
namespace {

using clientset::testing::ErrorEnvelope;
using clientset::testing::OkEnvelope;
using clientset::testing::RecordedRequest;
using clientset::testing::RecordingServer;
using homeconfig::testing::TempDir;
using homeconfig::testing::Typist;
using homeconfig::testing::WriteFile;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kPrefix = "/duzed-quellith/api/oauth/";
constexpr const char* kPassword = "pw-12345678";
constexpr const char* kForm = R"({"userName":"bob","password":"pw-12345678"})";
constexpr const char* kFormWithExpiry =
    R"({"userName":"bob","password":"pw-12345678","tokenExpiredTime":"7d"})";

constexpr const char* kOneToken =
    R"([{"kind":"Token","metadata":{"name":"old-1"},"status":{"userName":"bob"}}])";
constexpr const char* kOneUser = R"([{"userName":"bob"}])";

std::string Path(const std::string& route) { return kPrefix + route; }

// A reply whose data is the JSON text `json`, as the oauth listings send it.
std::string TextData(const std::string& json) {
  std::string text;
  v1::json_text::AppendString(text, json);
  return OkEnvelope(text);
}

enum class Credential { kBearer, kQuery, kNone };

struct Expected {
  std::string route;
  std::string query;
  std::string body;
  Credential credential;
};

class AccountCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok());
    config_ = WriteConfig("config", "tok");
    env_.out = &out_;
    env_.now = *v1::Time::ParseRFC3339("2026-12-16T12:00:00Z");
    null_in_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    env_.terminal.in_fd = null_in_;  // no terminal to ask at
    server_.Reply(Path("tokens"), 200, TextData("[]"));
    server_.Reply(Path("users"), 200, TextData("[]"));
  }
  void TearDown() override { ::close(null_in_); }

  std::string WriteConfig(const std::string& name, const std::string& token) {
    const std::string path = (dir_.path() / name).string();
    WriteFile(path, "server: 127.0.0.1\nport: " + std::to_string(server_.port()) +
                        "\ntoken: " + token + "\n");
    return path;
  }

  // The requests after the token check that every command sends first.
  std::vector<RecordedRequest> Sent(const std::string& token = "tok") {
    auto requests = server_.Requests();
    EXPECT_FALSE(requests.empty());
    if (requests.empty()) return {};
    EXPECT_EQ(requests[0].path, Path("tokens/validate"));
    EXPECT_EQ(requests[0].query, "token=" + token);
    requests.erase(requests.begin());
    return requests;
  }

  TempDir dir_;
  RecordingServer server_;
  std::string config_;
  std::ostringstream out_;
  Environment env_;
  int null_in_ = -1;
};

TEST_F(AccountCommands, RequestsAndTheirCredentials) {
  const PasswordInput pw{kPassword};
  struct Case {
    std::string name;
    std::function<Outcome()> run;
    std::vector<Expected> requests;
    std::string out;
  };
  const Case cases[] = {
      {"secrets create",
       [&] {
         return secrets::CreateSecret({config_, "bob", pw}, env_);
       },
       {{"secrets/create", "", kForm, Credential::kBearer}},
       "create secrets success by cli command.\n"},
      {"tokens create",
       [&] {
         return tokens::CreateOrUpdateToken({config_, "bob", pw, "7d"}, "create", env_);
       },
       {{"tokens/create", "", kFormWithExpiry, Credential::kNone}},
       "create tokens success by cli command.\n"},
      {"tokens update",
       [&] {
         return tokens::CreateOrUpdateToken({config_, "bob", pw, ""}, "update", env_);
       },
       {{"tokens/update", "", kForm, Credential::kNone}},
       "update tokens success by cli command.\n"},
      {"tokens list",
       [&] {
         return tokens::ListTokens({config_, "bob-token", "bob", ""}, env_);
       },
       {{"tokens", "name=bob-token&token=tok&user_name=bob", "", Credential::kQuery}},
       "No resources found\n"},
      {"tokens describe",
       [&] {
         return tokens::DescribeToken({config_, "t1", "", "json"}, env_);
       },
       {{"tokens", "name=t1&token=tok", "", Credential::kQuery}},
       "No resources found\n"},
      {"tokens delete",
       [&] {
         return tokens::DeleteTokens({config_, {"old-1", "old-2"}, {"bob"}}, env_);
       },
       {{"tokens", "name=old-1&token=tok", "", Credential::kQuery},
        {"tokens", "name=old-2&token=tok", "", Credential::kQuery},
        {"tokens/delete", "", R"({"name":["old-1","old-2"],"user_name":["bob"]})",
         Credential::kBearer}},
       "delete tokens=bob success by cli command.\n"},
      {"users list",
       [&] { return users::ListUsers({config_}, env_); },
       {{"users", "", "", Credential::kBearer}},
       "No resources found\n"},
      {"users create",
       [&] {
         return users::CreateOrUpdateUser({config_, "bob", pw, ""}, "create", env_);
       },
       {{"users/create", "", kForm, Credential::kNone}},
       "create user success by cli command.\n"},
      {"users update",
       [&] {
         return users::CreateOrUpdateUser({config_, "bob", pw, ""}, "update", env_);
       },
       {{"users/update", "", kForm, Credential::kBearer}},
       "update user success by cli command.\n"},
      {"users create with a token",
       [&] {
         return users::CreateOrUpdateUser({config_, "bob", pw, "7d"}, "create", env_);
       },
       {{"users/create", "", kForm, Credential::kNone},
        {"tokens/create", "", kFormWithExpiry, Credential::kNone}},
       "create user success by cli command.\n"},
      {"users update with a token",
       [&] {
         return users::CreateOrUpdateUser({config_, "bob", pw, "7d"}, "update", env_);
       },
       {{"users/update", "", kForm, Credential::kBearer},
        {"tokens/update", "", kFormWithExpiry, Credential::kNone}},
       "update user success by cli command.\n"},
      {"users delete with their tokens",
       [&] {
         return users::DeleteUsers({config_, {"bob", "carol"}, true}, env_);
       },
       {{"users", "user_name=bob", "", Credential::kBearer},
        {"users", "user_name=carol", "", Credential::kBearer},
        {"users/delete", "", R"({"user_name":["bob","carol"]})", Credential::kBearer},
        {"tokens/delete", "", R"({"user_name":["bob","carol"]})", Credential::kBearer}},
       "delete users=bob,carol success by cli command.\n"},
  };
  // The names the deletes look up first are there.
  server_.ReplyToQuery(Path("tokens"), "name=old-", 200, TextData(kOneToken));
  server_.ReplyToQuery(Path("users"), "user_name=", 200, TextData(kOneUser));
  for (const auto& c : cases) {
    server_.ClearRequests();
    out_.str("");
    auto outcome = c.run();
    ASSERT_TRUE(outcome) << c.name << ": " << outcome.error();
    EXPECT_EQ(out_.str(), c.out) << c.name;
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), c.requests.size()) << c.name;
    for (size_t i = 0; i < sent.size(); ++i) {
      const auto& want = c.requests[i];
      EXPECT_EQ(sent[i].path, Path(want.route)) << c.name;
      EXPECT_EQ(sent[i].query, want.query) << c.name;
      EXPECT_EQ(sent[i].body, want.body) << c.name;
      EXPECT_EQ(sent[i].has_authorization, want.credential == Credential::kBearer) << c.name;
      if (want.credential == Credential::kBearer) EXPECT_EQ(sent[i].authorization, "Bearer tok");
    }
  }
}

// Missing flags and the administrator's account are refused before the
// configuration is read, the other entries of a list included.
TEST_F(AccountCommands, RefusedBeforeAnythingIsSent) {
  const std::string missing = (dir_.path() / "missing").string();
  struct Case {
    std::function<Outcome()> run;
    std::string error;
  };
  const Case cases[] = {
      {[&] {
         return tokens::DeleteTokens({missing, {}, {"bob", "admin"}}, env_);
       },
       "exec tokens delete cli command failed, brimvale-admin token cannot been deleted."},
      {[&] {
         return tokens::DeleteTokens({missing, {"t1", "admin-token"}, {}}, env_);
       },
       "exec tokens delete cli command failed, brimvale-admin token cannot been deleted."},
      {[&] {
         return tokens::DeleteTokens({missing, {}, {}}, env_);
       },
       "exec tokens delete cli command failed, please input --help params."},
      {[&] {
         return users::DeleteUsers({missing, {"bob", "admin"}, true}, env_);
       },
       "exec users delete cli command failed, brimvale-admin user cannot been deleted."},
      {[&] {
         return users::DeleteUsers({missing, {}, false}, env_);
       },
       "exec users delete cli command failed, please input --help params."},
      {[&] {
         return secrets::CreateSecret({missing, "bob", {}}, env_);
       },
       "create secrets failed, please input --user-name and --password params."},
      {[&] {
         return tokens::CreateOrUpdateToken({missing, "", {kPassword}, ""}, "update", env_);
       },
       "update tokens failed, please input --user-name and --password params."},
      {[&] {
         return users::CreateOrUpdateUser({missing, "bob", {}, ""}, "create", env_);
       },
       "create user failed, please input --user-name and --password params."},
      {[&] {
         return tokens::DescribeToken({missing, "", "", "yaml"}, env_);
       },
       "exec token describe cli command failed, please input --name params or -h to help."},
  };
  for (const auto& c : cases) {
    auto outcome = c.run();
    ASSERT_FALSE(outcome) << c.error;
    EXPECT_EQ(outcome.error(), c.error);
  }
  EXPECT_EQ(out_.str(), "");  // the loader would have named the missing file
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(AccountCommands, TokensDeleteByNamesOnly) {
  server_.ReplyToQuery(Path("tokens"), "name=t1&", 200, TextData(kOneToken));
  ASSERT_TRUE(tokens::DeleteTokens({config_, {"t1"}, {}}, env_));
  EXPECT_EQ(out_.str(), "delete tokens= success by cli command.\n");
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].query, "name=t1&token=tok");
  EXPECT_EQ(sent[1].path, Path("tokens/delete"));
  EXPECT_EQ(sent[1].body, R"({"name":["t1"]})");
}

// The server's delete answers success whatever matched: names that name
// nothing are reported as a failure, and only the others are deleted.
TEST_F(AccountCommands, DeletesOfNamesThatNameNothingFail) {
  server_.ReplyToQuery(Path("tokens"), "name=t1&", 200, TextData(kOneToken));
  server_.ReplyToQuery(Path("users"), "user_name=bob", 200, TextData(kOneUser));
  struct MissingCase {
    std::string what;
    std::function<Outcome()> run;
    std::string error;
    std::vector<std::string> deletes;  // the delete bodies sent
    std::string out;
  };
  const MissingCase cases[] = {
      {"no such user",
       [&] {
         return users::DeleteUsers({config_, {"nosuchuser"}, false}, env_);
       },
       "delete users failed, no user is named nosuchuser.",
       {},
       ""},
      {"one of two users",
       [&] {
         return users::DeleteUsers({config_, {"bob", "nosuchuser"}, false}, env_);
       },
       "delete users failed, no user is named nosuchuser.",
       {R"({"user_name":["bob"]})"},
       "delete users=bob success by cli command.\n"},
      {"no such token",
       [&] {
         return tokens::DeleteTokens({config_, {"gone", "x\x1b"}, {}}, env_);
       },
       "delete tokens failed, no token is named gone, x\\x1b.",
       {},
       ""},
      {"one of two tokens",
       [&] {
         return tokens::DeleteTokens({config_, {"gone", "t1"}, {}}, env_);
       },
       "delete tokens failed, no token is named gone.",
       {R"({"name":["t1"]})"},
       "delete tokens= success by cli command.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server_.ClearRequests();
    out_.str("");
    const auto outcome = c.run();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), c.error);
    EXPECT_EQ(out_.str(), c.out);
    std::vector<std::string> deletes;
    for (const auto& sent : Sent()) {
      if (sent.path.ends_with("/delete")) deletes.push_back(sent.body);
    }
    EXPECT_EQ(deletes, c.deletes);
  }
}

constexpr const char* kThreeTokens =
    R"([{"kind":"Token","metadata":{"name":"ann-token"},"status":{"userName":"ann","token":"s1",)"
    R"("durationTime":"720h","expiredTime":"2026-12-16T14:30:00Z",)"
    R"("timestamp":{"createdTime":"2026-12-15T12:00:00Z"}}},)"
    R"({"kind":"Token","metadata":{"name":"bo-token"},"status":{"userName":"bo","token":"s2",)"
    R"("durationTime":"1h","expiredTime":"2026-12-16T11:00:00Z",)"
    R"("timestamp":{"createdTime":"2026-12-16T11:59:18Z"}}},)"
    R"({"kind":"Token","metadata":{"name":"cy-token"},"status":{"userName":"cy","token":"s3",)"
    R"("durationTime":""}}])";

TEST_F(AccountCommands, TokensListTables) {
  server_.Reply(Path("tokens"), 200, TextData(kThreeTokens));
  const std::string normal =
      output::AlignTable({"Name\tUserName\tDurationTime\tAGE", "ann-token\tann\t720h\t1d",
                          "bo-token\tbo\t1h\t42s", "cy-token\tcy\t\t"});
  const std::string wide = output::AlignTable(
      {"Name\tUserName\tDurationTime\tExpiredRemainTime\tAGE", "ann-token\tann\t720h\t2h30m\t1d",
       "bo-token\tbo\t1h\texpired\t42s", "cy-token\tcy\t\t\t"});
  struct Case {
    std::string output;
    std::string table;
  };
  // The aligned texts, written out.
  EXPECT_EQ(normal,
            "Name        UserName   DurationTime   AGE\n"
            "ann-token   ann        720h           1d\n"
            "bo-token    bo         1h             42s\n"
            "cy-token    cy                        \n");
  EXPECT_EQ(wide,
            "Name        UserName   DurationTime   ExpiredRemainTime   AGE\n"
            "ann-token   ann        720h           2h30m               1d\n"
            "bo-token    bo         1h             expired             42s\n"
            "cy-token    cy                                            \n");
  const Case cases[] = {{"", normal}, {"wide", wide}, {"WIDE", normal}, {"w", normal}};
  for (const auto& c : cases) {
    out_.str("");
    ASSERT_TRUE(tokens::ListTokens({config_, "", "", c.output}, env_));
    EXPECT_EQ(out_.str(), c.table) << c.output;
  }
  // An expiry at the present instant has expired.
  EXPECT_EQ(tokens::ExpiredRemainTime(*env_.now, *env_.now), "expired");
}

TEST_F(AccountCommands, TokensDescribeHidesTheToken) {
  server_.Reply(Path("tokens"), 200, TextData(kThreeTokens));
  for (const std::string format : {"yaml", "json"}) {
    out_.str("");
    ASSERT_TRUE(tokens::DescribeToken({config_, "ann-token", "ann", format}, env_));
    const std::string shown = out_.str();
    EXPECT_THAT(shown, HasSubstr("ann-token")) << format;
    EXPECT_THAT(shown, HasSubstr("***")) << format;
    EXPECT_THAT(shown, Not(HasSubstr("s1"))) << format;
    EXPECT_THAT(shown, Not(HasSubstr("bo-token"))) << format;  // the first token only
  }
  EXPECT_EQ(Sent().back().query, "name=ann-token&token=tok&user_name=ann");
  out_.str("");
  auto bad = tokens::DescribeToken({config_, "ann-token", "", "YAML"}, env_);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(),
            "exec token describe cli command failed, Unsupport output format, you can input "
            "--help params to get details.");
  EXPECT_EQ(out_.str(), "");
}

TEST_F(AccountCommands, UserCreatedWhenItsTokenIsRefused) {
  server_.Reply(Path("tokens/create"), 200, ErrorEnvelope(-1, "bad expiry"));
  auto outcome = users::CreateOrUpdateUser({config_, "bob", {kPassword}, "7d"}, "create", env_);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(),
            "create user's token failed, create tokens resource by api failed, get data from "
            "http failed, parse response error bad expiry.");
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].path, Path("users/create"));
  EXPECT_EQ(out_.str(), "");
}

// `config generate` makes the account's token: creating one for it with
// another lifetime replaces it and says that the old one ended. Any other
// refusal stays a failure.
TEST_F(AccountCommands, TokenCreateOfAnAccountWithItsTokenReplacesIt) {
  server_.Reply(Path("tokens/create"), 200,
                ErrorEnvelope(-1,
                              "Create token failed, user's token already exist, not need to "
                              "create again."));
  auto outcome = tokens::CreateOrUpdateToken({config_, "bob", {kPassword}, "7d"}, "create", env_);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(out_.str(),
            "create tokens success by cli command.\nbob's token existed and is replaced, its old "
            "token has ended: run `qlctl config download -u bob` where a home configuration held "
            "it.\n");
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].path, Path("tokens/create"));
  EXPECT_EQ(sent[1].path, Path("tokens/update"));
  EXPECT_EQ(sent[1].body, kFormWithExpiry);

  server_.ClearRequests();
  out_.str("");
  server_.Reply(Path("tokens/create"), 200, ErrorEnvelope(-1, "bad expiry"));
  outcome = tokens::CreateOrUpdateToken({config_, "bob", {kPassword}, "7d"}, "create", env_);
  ASSERT_FALSE(outcome);
  EXPECT_THAT(outcome.error(), HasSubstr("bad expiry"));
  sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(out_.str(), "");
}

TEST_F(AccountCommands, EmptyAndMalformedListings) {
  struct Case {
    std::string reply;
    std::string tokens;  // outcome of tokens list: printed text, or the error
    std::string users;   // outcome of users list
  };
  const Case cases[] = {
      {TextData("null"), "No resources found\n", "No resources found\n"},
      {TextData("[]"), "No resources found\n", "No resources found\n"},
      {OkEnvelope("null"), "list tokens failed, get tokens from database failed.",
       "list users info failed, users reply data is missing or not a JSON text"},
      {OkEnvelope("[1]"), "list tokens failed, get tokens from database failed.",
       "list users info failed, users reply data is missing or not a JSON text"},
      {OkEnvelope(R"({"code":0,"success":true,"data":null})").substr(0, 0) + R"({"code":0})",
       "list tokens failed, get tokens from database failed.",
       "list users info failed, users reply data is missing or not a JSON text"},
  };
  for (const auto& c : cases) {
    server_.Reply(Path("tokens"), 200, c.reply);
    server_.Reply(Path("users"), 200, c.reply);
    out_.str("");
    auto listed = tokens::ListTokens({config_, "", "", ""}, env_);
    EXPECT_EQ(listed ? out_.str() : listed.error().text(), c.tokens) << c.reply;
    out_.str("");
    listed = users::ListUsers({config_}, env_);
    EXPECT_EQ(listed ? out_.str() : listed.error().text(), c.users) << c.reply;
  }
}

TEST_F(AccountCommands, ListingsReadTheNamedConfiguration) {
  const std::string other = WriteConfig("other.yaml", "other-tok");
  server_.Reply(
      Path("users"), 200,
      TextData(R"([{"userName":"ann","timestamp":{"createdTime":"2026-12-16T09:00:00Z"}},)"
               R"({"userName":"bo"}])"));
  ASSERT_TRUE(users::ListUsers({other}, env_));
  EXPECT_EQ(out_.str(), output::AlignTable({"UserName\tAGE", "ann\t3h", "bo\t"}));
  auto sent = Sent("other-tok");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].authorization, "Bearer other-tok");
  server_.ClearRequests();
  ASSERT_TRUE(tokens::ListTokens({other, "", "", ""}, env_));
  ASSERT_TRUE(tokens::DescribeToken({other, "x", "", "yaml"}, env_));
  sent = Sent("other-tok");
  ASSERT_EQ(sent.size(), 3u);  // list, then describe's own token check and listing
  EXPECT_EQ(sent[0].query, "token=other-tok");
  EXPECT_EQ(sent[2].query, "name=x&token=other-tok");
}

// Passwords come from standard input or a terminal; no password and no
// token shows in the output or a failure, even when the server echoes them.
TEST_F(AccountCommands, PasswordsFromStandardInputAndTerminal) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const std::string input = std::string(kPassword) + "\n";
  ASSERT_EQ(::write(pipe_fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(pipe_fds[1]);
  env_.terminal.in_fd = pipe_fds[0];
  auto proved = tokens::CreateOrUpdateToken({config_, "bob", {"", true}, ""}, "create", env_);
  ::close(pipe_fds[0]);
  ASSERT_TRUE(proved) << proved.error();
  EXPECT_EQ(Sent().at(0).body, kForm);

  Typist typist;
  if (!typist.ok()) GTEST_SKIP() << "no pseudo-terminal";
  env_.terminal = {typist.terminal(), typist.terminal()};
  server_.ClearRequests();
  typist.Answer({{"Password: ", kPassword}, {"Confirm password: ", kPassword}});
  auto set = users::CreateOrUpdateUser({config_, "bob", {}, ""}, "update", env_);
  ASSERT_TRUE(set) << set.error();
  EXPECT_THAT(typist.Screen(), Not(HasSubstr(kPassword)));
  EXPECT_EQ(Sent().at(0).body, kForm);
}

TEST_F(AccountCommands, NoSecretInFailures) {
  const std::string token = "tok-secret-1";
  config_ = WriteConfig("config", token);
  const std::string refusal = "refused pw-12345678 for tok-secret-1";
  server_.ReplyToAll(200, ErrorEnvelope(-1, refusal));
  server_.Reply(Path("tokens"), 200, ErrorEnvelope(-1, refusal));
  server_.Reply(Path("users"), 200, ErrorEnvelope(-1, refusal));
  server_.Reply(Path("tokens/validate"), 200, OkEnvelope("null"));
  const PasswordInput pw{kPassword};
  struct Case {
    std::function<Outcome()> run;
    bool with_password;  // the command knows the password the server echoed
  };
  const Case cases[] = {
      {[&] {
         return secrets::CreateSecret({config_, "bob", pw}, env_);
       },
       true},
      {[&] {
         return tokens::CreateOrUpdateToken({config_, "bob", pw, ""}, "update", env_);
       },
       true},
      {[&] {
         return users::CreateOrUpdateUser({config_, "bob", pw, "1d"}, "update", env_);
       },
       true},
      {[&] {
         return tokens::ListTokens({config_, "", "", ""}, env_);
       },
       false},
      {[&] { return users::ListUsers({config_}, env_); }, false},
      {[&] {
         return tokens::DeleteTokens({config_, {"t1"}, {}}, env_);
       },
       false},
  };
  for (const auto& c : cases) {
    auto outcome = c.run();
    ASSERT_FALSE(outcome);
    EXPECT_THAT(outcome.error(), HasSubstr("refused "));
    if (c.with_password) {
      EXPECT_THAT(outcome.error(), Not(HasSubstr(kPassword))) << outcome.error();
    }
    EXPECT_THAT(outcome.error(), Not(HasSubstr(token))) << outcome.error();
  }
  EXPECT_EQ(out_.str(), "");
}

}  // namespace
}  // namespace quellith::cli::oauth
