// Loading, checking and validating the home configuration.
#include "pkg/cli/homeconfig/loader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "pkg/cli/homeconfig/testing/home_fixture.h"
#include "pkg/clientset/testing/recording_server.h"

namespace quellith::cli::homeconfig {
namespace {

using clientset::testing::ErrorEnvelope;
using clientset::testing::RecordingServer;
using ::testing::HasSubstr;
using testing::TempDir;
using testing::WriteFile;

TEST(NewClientset, RefusesBadRecordsBeforeAnyRequest) {
  RecordingServer server;
  ASSERT_TRUE(server.ok());
  const std::string port = std::to_string(server.port());
  TempDir dir;
  struct Case {
    std::string name;
    std::optional<std::string> file;  // nullopt: no file at all
    std::string error;
  };
  const Case cases[] = {
      {"missing file", std::nullopt, "parse cli config failed, find configuration "},
      {"no server", "token: t\n", "parse cli config failed, Server is required, but blank"},
      {"host name", "server: localhost\nport: " + port + "\ntoken: t\n",
       "check share-quellith home config failed, validate config's server error."},
      {"empty token", "server: 127.0.0.1\nport: " + port + "\ntoken: \"\"\n",
       "check share-quellith home config failed, cli config's token is nil, please input token "
       "info."},
      {"port 70000", "server: 127.0.0.1\nport: 70000\ntoken: t\n",
       "check share-quellith home config failed, cli config's port 70000 is out of range"},
      {"port -1", "server: 127.0.0.1\nport: -1\ntoken: t\n",
       "check share-quellith home config failed, cli config's port -1 is out of range"},
      {"port a word", "server: 127.0.0.1\nport: abc\ntoken: t\n", "parse cli config failed, "},
  };
  for (const auto& c : cases) {
    const auto path = dir.path() / "config";
    std::filesystem::remove(path);
    if (c.file) WriteFile(path, *c.file);
    auto built = NewClientset(path.string());
    ASSERT_FALSE(built) << c.name;
    EXPECT_THAT(built.error(), HasSubstr(c.error)) << c.name;
    if (!c.file) {
      EXPECT_EQ(built.error(), "parse cli config failed, find configuration " + path.string() +
                                   " failed, there is no such file");
    }
  }
  EXPECT_TRUE(server.Requests().empty());
}

TEST(NewClientset, EmptyPathIsAMissingFile) {
  auto built = NewClientset("");
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(),
            "parse cli config failed, find configuration  failed, there is no such file");
}

// A file with only server and token reaches the fixed port; port 0 is the
// same as none.
TEST(NewClientset, PortAbsentOrZeroMeansTheFixedPort) {
  const std::string address = testing::DistinctLoopback();
  RecordingServer server(address, kDefaultPort);
  if (!server.ok()) GTEST_SKIP() << "cannot listen on " << address << ":18080";
  TempDir dir;
  for (const std::string extra : {"", "port: 0\n"}) {
    server.ClearRequests();
    WriteFile(dir.path() / "config", "server: " + address + "\n" + extra + "token: tok-1\n");
    auto built = NewClientset((dir.path() / "config").string());
    ASSERT_TRUE(built) << built.error();
    EXPECT_EQ(built->token, "tok-1");
    EXPECT_EQ(built->set.resources.port, kDefaultPort);
    EXPECT_EQ(built->set.networking.port, kDefaultPort);
    clientset::testing::ExpectOnlyRequest(server, "POST",
                                          "/duzed-quellith/api/oauth/tokens/validate",
                                          "token=tok-1", "", std::nullopt);
  }
}

TEST(NewClientset, RefusedTokenFailsAndSendsNothingElse) {
  RecordingServer server;
  ASSERT_TRUE(server.ok());
  server.Reply("/duzed-quellith/api/oauth/tokens/validate", 200,
               ErrorEnvelope(-1, "Validate token failed, token is expired"));
  TempDir dir;
  WriteFile(dir.path() / "config", "server: 127.0.0.1\nport: " + std::to_string(server.port()) +
                                       "\ntoken: secret-token-1\n");
  auto built = NewClientset((dir.path() / "config").string());
  ASSERT_FALSE(built);
  EXPECT_THAT(built.error(), ::testing::StartsWith("Validate tokens resource by api failed, "));
  EXPECT_THAT(built.error(), HasSubstr("token is expired"));
  EXPECT_THAT(built.error(), ::testing::Not(HasSubstr("secret-token-1")));
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST(NewClientset, ReachesAServerOnIPv6Loopback) {
  RecordingServer server("::1");
  if (!server.ok()) GTEST_SKIP() << "no IPv6 loopback";
  TempDir dir;
  WriteFile(dir.path() / "config",
            "server: ::1\nport: " + std::to_string(server.port()) + "\ntoken: tok-6\n");
  auto built = NewClientset((dir.path() / "config").string());
  ASSERT_TRUE(built) << built.error();
  clientset::testing::ExpectOnlyRequest(server, "POST", "/duzed-quellith/api/oauth/tokens/validate",
                                        "token=tok-6", "", std::nullopt);
}

}  // namespace
}  // namespace quellith::cli::homeconfig
