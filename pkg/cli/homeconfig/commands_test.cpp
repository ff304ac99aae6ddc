// The config commands against a loopback server that records requests.
#include "pkg/cli/homeconfig/commands.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "pkg/cli/homeconfig/testing/home_fixture.h"
#include "pkg/cli/homeconfig/testing/typist.h"
#include "pkg/clientset/testing/recording_server.h"
#include "util/socket-owner/testing/foreign_listener.h"

namespace quellith::cli::homeconfig {
namespace {

using clientset::testing::ErrorEnvelope;
using clientset::testing::OkEnvelope;
using clientset::testing::RecordedRequest;
using clientset::testing::RecordingServer;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ReadFile;
using testing::ScopedEnv;
using testing::TempDir;
using testing::Typist;
using testing::WriteFile;

constexpr const char* kPassword = "pw-12345678";
constexpr const char* kTokens = "/duzed-quellith/api/oauth/tokens";

// A token listing's data: the JSON text of the list.
std::string TokenListing(const std::string& token) {
  return OkEnvelope(R"("[{\"kind\":\"Token\",\"status\":{\"userName\":\"u\",\"token\":\")" + token +
                    R"(\"}}]")");
}

// One test's world: a home directory, a recording server and the streams.
class ConfigCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok());
    env_vars_.Set("HOME", home_.path().string());
    env_vars_.Set("USERPROFILE", std::nullopt);
    env_vars_.Set("BRIMVALE_CONFIG", std::nullopt);
    env_.out = &out_;
    env_.port = server_.port();
    env_.terminal.in_fd = null_in_;
    server_.Reply(kTokens, 200, TokenListing("tok-fetched"));
  }
  void TearDown() override { ::close(null_in_); }

  std::filesystem::path ConfigFile() const { return home_.path() / ".duzed-quellith" / "config"; }
  HomeConfigOptions Home(std::string ip = "127.0.0.1") const {
    return {.ip = std::move(ip), .user_name = "bob", .password = {kPassword, false}};
  }
  // Nothing the run produced shows the password.
  void ExpectNoPassword(const Outcome& outcome, const std::string& password = kPassword) {
    EXPECT_THAT(out_.str(), Not(HasSubstr(password)));
    if (!outcome) {
      EXPECT_THAT(outcome.error(), Not(HasSubstr(password)));
    }
  }

  TempDir home_;
  ScopedEnv env_vars_;
  RecordingServer server_;
  std::ostringstream out_;
  Environment env_;
  int null_in_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
};

void ExpectRequest(const RecordedRequest& request, const std::string& method,
                   const std::string& path, const std::string& query, const std::string& body,
                   const std::string& authorization = "") {
  EXPECT_EQ(request.method, method);
  EXPECT_EQ(request.path, path);
  EXPECT_EQ(request.query, query);
  EXPECT_EQ(request.body, body);
  EXPECT_EQ(request.has_authorization, !authorization.empty()) << path;
  EXPECT_EQ(request.authorization, authorization);
}

const std::string kForm = R"({"userName":"bob","password":"pw-12345678","tokenExpiredTime":"30d"})";
const std::string kFetchQuery = "password=pw-12345678&user-name=bob&user_name=bob";

TEST_F(ConfigCommands, GenerateRegistersFetchesAndWrites) {
  auto outcome = HomeConfigHandler(Home(), "generate", env_);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(out_.str(), "generate home config success.\n");
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  ExpectRequest(requests[0], "POST", "/duzed-quellith/api/oauth/users/create", "", kForm);
  ExpectRequest(requests[1], "POST", "/duzed-quellith/api/oauth/tokens/create", "", kForm);
  ExpectRequest(requests[2], "GET", kTokens, kFetchQuery, "");
  EXPECT_EQ(ReadFile(ConfigFile()),
            "server: 127.0.0.1\nport: 18080\nuserName: bob\ntoken: tok-fetched\n");
}

TEST_F(ConfigCommands, GeneratePrintsSuccessBeforeAFailedFetch) {
  for (const std::string data : {"null", R"("null")", R"("[]")"}) {
    out_.str("");
    server_.Reply(kTokens, 200, OkEnvelope(data));
    auto outcome = HomeConfigHandler(Home(), "generate", env_);
    ASSERT_FALSE(outcome) << data;
    EXPECT_EQ(outcome.error(),
              "exec generate home config failed, get tokens from database failed.");
    EXPECT_EQ(out_.str(), "generate home config success.\n");
    EXPECT_FALSE(std::filesystem::exists(ConfigFile()));
  }
  server_.Reply(kTokens, 200, OkEnvelope(R"({"list":[]})"));
  auto outcome = HomeConfigHandler(Home(), "generate", env_);
  ASSERT_FALSE(outcome);
  EXPECT_THAT(outcome.error(), HasSubstr("is not a JSON text"));
}

TEST_F(ConfigCommands, RefusedBeforeAnyRequest) {
  struct Case {
    std::string verb;
    HomeConfigOptions options;
    std::string error;
  };
  const Case cases[] = {
      {"generate", Home("host.example"),
       "exec generate home config failed, host.example is invalid ip address."},
      {"update", Home("host.example"),
       "exec update home config failed, host.example is invalid ip address."},
      {"generate",
       {.ip = "127.0.0.1", .user_name = "bob"},
       "exec generate home config failed, please input params ip, user-name and password."},
      {"generate",
       {.user_name = "bob", .password = {kPassword, false}},
       "exec generate home config failed, please input params ip, user-name and password."},
      // update needs the home configuration's token, and there is none yet.
      {"update", Home(),
       "exec update home config failed, cannot read the token of the home "
       "configuration"},
  };
  for (const auto& c : cases) {
    auto outcome = HomeConfigHandler(c.options, c.verb, env_);
    ASSERT_FALSE(outcome) << c.error;
    EXPECT_THAT(outcome.error(), ::testing::StartsWith(c.error));
    ExpectNoPassword(outcome);
  }
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_EQ(out_.str(), "");
}

TEST_F(ConfigCommands, UpdateProvesTheUserWithTheHomeToken) {
  std::filesystem::create_directories(ConfigFile().parent_path());
  WriteFile(ConfigFile(), "server: 127.0.0.1\ntoken: home-token\n");
  auto outcome = HomeConfigHandler(Home(), "update", env_);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(out_.str(), "update home config success.\n");
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  ExpectRequest(requests[0], "POST", "/duzed-quellith/api/oauth/users/update", "", kForm,
                "Bearer home-token");
  ExpectRequest(requests[1], "POST", "/duzed-quellith/api/oauth/tokens/update", "", kForm);
  ExpectRequest(requests[2], "GET", kTokens, kFetchQuery, "");
  EXPECT_EQ(ReadFile(ConfigFile()),
            "server: 127.0.0.1\nport: 18080\nuserName: bob\ntoken: tok-fetched\n");
}

TEST_F(ConfigCommands, RefusingServerNeverShowsThePassword) {
  const std::string echo = ErrorEnvelope(-1, std::string("user bob exists, password ") + kPassword);
  server_.ReplyToAll(200, echo);
  server_.Reply(kTokens, 200, echo);
  auto outcome = HomeConfigHandler(Home(), "generate", env_);
  ASSERT_FALSE(outcome);
  EXPECT_THAT(outcome.error(),
              ::testing::StartsWith("exec generate home config failed, create user failed, "));
  ExpectNoPassword(outcome);
  auto download = DownloadConfigHandler({.user_name = "bob", .password = {kPassword, false}}, env_);
  ASSERT_FALSE(download);
  ExpectNoPassword(download);
}

TEST_F(ConfigCommands, DownloadForAUserWithAPassword) {
  auto outcome = DownloadConfigHandler({.user_name = "bob", .password = {kPassword, false}}, env_);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(out_.str(), "exec download home config success, save config to home path success.\n");
  clientset::testing::ExpectOnlyRequest(server_, "GET", kTokens, kFetchQuery, "", std::nullopt);
  EXPECT_EQ(ReadFile(ConfigFile()),
            "server: 127.0.0.1\nport: 18080\nuserName: bob\ntoken: tok-fetched\n");
}

TEST_F(ConfigCommands, DownloadRefusals) {
  struct Case {
    DownloadOptions options;
    std::string error;
  };
  const Case cases[] = {
      {{.password = {kPassword, false}}, "please input params --user-name(-u) or use --help."},
      {{.user_name = "bob"}, "please input params --password(-p) or use --help."},
      {{.ip = "::1x", .user_name = "bob", .password = {kPassword, false}},
       "::1x is invalid ip address."},
  };
  for (const auto& c : cases) {
    auto outcome = DownloadConfigHandler(c.options, env_);
    ASSERT_FALSE(outcome) << c.error;
    EXPECT_EQ(outcome.error(), c.error);
  }
  server_.Reply(kTokens, 200, OkEnvelope(R"("[{\"status\":")"));
  auto outcome = DownloadConfigHandler({.user_name = "bob", .password = {kPassword, false}}, env_);
  ASSERT_FALSE(outcome);
  EXPECT_THAT(outcome.error(), ::testing::StartsWith("parse token string to json failed, "));
  EXPECT_EQ(out_.str(), "");
  EXPECT_FALSE(std::filesystem::exists(ConfigFile()));
}

TEST_F(ConfigCommands, DownloadAsAdminReadsTheRootOnlyFile) {
  env_vars_.Set("BRIMVALE_ADMIN_PASSWORD", "from-the-environment");  // never read here
  const auto file = home_.path() / "admin-password";
  WriteFile(file, "admin-pass-1\n");
  ::chmod(file.c_str(), 0600);
  env_.admin_password_file = file;
  auto outcome = DownloadConfigHandler({.user_name = "admin"}, env_);
  ASSERT_TRUE(outcome) << outcome.error();
  clientset::testing::ExpectOnlyRequest(
      server_, "GET", kTokens,
      "password=admin-pass-1&redirect=false&user-name=admin&user_name=admin", "", std::nullopt);

  // Without a readable file and without a terminal: nothing is sent.
  server_.ClearRequests();
  env_.admin_password_file = home_.path() / "missing";
  outcome = DownloadConfigHandler({.user_name = "admin"}, env_);
  ASSERT_FALSE(outcome);
  EXPECT_THAT(outcome.error(), HasSubstr((home_.path() / "missing").string()));
  EXPECT_THAT(outcome.error(), HasSubstr("run as root"));
  EXPECT_THAT(outcome.error(), Not(HasSubstr("from-the-environment")));
  EXPECT_TRUE(server_.Requests().empty());

  // A given password is sent as for any user, with redirect=false still.
  outcome = DownloadConfigHandler({.user_name = "admin", .password = {kPassword, false}}, env_);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(server_.Requests().at(0).query,
            "password=pw-12345678&redirect=false&user-name=admin&user_name=admin");
}

// While the API server is down any account may hold its port: root's
// download reads the administrator password, finds the port held by
// another account and sends nothing to it.
TEST_F(ConfigCommands, DownloadSendsNoPasswordToAPortHeldByAnotherAccount) {
  if (geteuid() != 0) GTEST_SKIP() << "a socket of another account needs root";
  sockowner::testing::ForeignListener impostor(65534);
  ASSERT_TRUE(impostor.ok());
  const auto file = home_.path() / "admin-password";
  WriteFile(file, "admin-pass-1\n");
  ::chmod(file.c_str(), 0600);
  env_.admin_password_file = file;
  env_.port = impostor.port();
  for (const DownloadOptions& options :
       {DownloadOptions{.user_name = "admin"},
        DownloadOptions{.user_name = "bob", .password = {kPassword, false}}}) {
    SCOPED_TRACE(options.user_name);
    auto outcome = DownloadConfigHandler(options, env_);
    ASSERT_FALSE(outcome);
    EXPECT_THAT(outcome.error(),
                HasSubstr("Get \"http://127.0.0.1:" + std::to_string(impostor.port()) +
                          "/duzed-quellith/api/oauth/tokens\": the server at 127.0.0.1:" +
                          std::to_string(impostor.port()) +
                          " is held by nobody (uid 65534), not by root: nothing is sent to it "
                          "(another account may hold the port while the API server is down)"));
    ExpectNoPassword(outcome, "admin-pass-1");
  }
  ASSERT_TRUE(impostor.WaitForConnections(2));
  EXPECT_EQ(impostor.Received(), "");
  EXPECT_FALSE(std::filesystem::exists(ConfigFile()));
}

// A new account's password travels in the body of its registration: the
// port held by another account gets no byte of it, whichever way the
// listener took the port.
TEST_F(ConfigCommands, GenerateSendsNoPasswordToAPortHeldByAnotherAccount) {
  if (geteuid() != 0) GTEST_SKIP() << "a socket of another account needs root";
  struct Shape {
    std::string listen;  // the listener's address
    std::string ip;      // the address the command is given
  };
  const Shape shapes[] = {
      {"127.0.0.1", "127.0.0.1"}, {"127.0.0.2", "127.0.0.2"},
      {"0.0.0.0", "127.0.0.1"},   {"::1", "::1"},
      {"::", "127.0.0.1"},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.listen + " <- " + shape.ip);
    sockowner::testing::ForeignListener impostor(65534, shape.listen);
    ASSERT_TRUE(impostor.ok());
    env_.port = impostor.port();
    auto outcome = HomeConfigHandler(Home(shape.ip), "generate", env_);
    ASSERT_FALSE(outcome);
    EXPECT_THAT(outcome.error(),
                HasSubstr("/duzed-quellith/api/oauth/users/create\": the server at "));
    EXPECT_THAT(outcome.error(),
                HasSubstr(" is held by nobody (uid 65534), not by root: nothing is sent to it "
                          "(another account may hold the port while the API server is down)"));
    ExpectNoPassword(outcome);
    ASSERT_TRUE(impostor.WaitForConnections(1));
    EXPECT_EQ(impostor.Received(), "");
  }
  EXPECT_FALSE(std::filesystem::exists(ConfigFile()));
}

TEST_F(ConfigCommands, PasswordFromStandardInput) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const std::string input = std::string(kPassword) + "\r\nthe next line\n";
  ASSERT_EQ(::write(pipe_fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(pipe_fds[1]);
  env_.terminal.in_fd = pipe_fds[0];
  auto outcome = DownloadConfigHandler({.user_name = "bob", .password = {"", true}}, env_);
  ::close(pipe_fds[0]);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(server_.Requests().at(0).query, kFetchQuery);
}

TEST_F(ConfigCommands, PasswordTypedAtATerminalWithEchoOff) {
  Typist typist;
  if (!typist.ok()) GTEST_SKIP() << "no pseudo-terminal";
  env_.terminal = {typist.terminal(), typist.terminal()};
  typist.Answer({{"Password: ", kPassword}, {"Confirm password: ", kPassword}});
  HomeConfigOptions options = Home();
  options.password = {};
  auto outcome = HomeConfigHandler(options, "generate", env_);
  ASSERT_TRUE(outcome) << outcome.error();
  const std::string screen = typist.Screen();
  EXPECT_THAT(screen, HasSubstr("Password: "));
  EXPECT_THAT(screen, Not(HasSubstr(kPassword)));  // not echoed
  ASSERT_EQ(server_.Requests().size(), 3u);
  EXPECT_EQ(server_.Requests()[0].body, kForm);
}

TEST_F(ConfigCommands, MismatchedSecondEntryIsRefused) {
  Typist typist;
  if (!typist.ok()) GTEST_SKIP() << "no pseudo-terminal";
  env_.terminal = {typist.terminal(), typist.terminal()};
  typist.Answer({{"Password: ", kPassword}, {"Confirm password: ", "pw-other-1"}});
  HomeConfigOptions options = Home();
  options.password = {};
  auto outcome = HomeConfigHandler(options, "generate", env_);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "exec generate home config failed, the two passwords entered differ");
  EXPECT_THAT(typist.Screen(), Not(HasSubstr(kPassword)));
  EXPECT_TRUE(server_.Requests().empty());
}

}  // namespace
}  // namespace quellith::cli::homeconfig
