// The services commands against a loopback server standing in for this
// machine's API server.
#include "pkg/cli/servicescli/services.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "pkg/clientset/testing/recording_server.h"
#include "util/socket-owner/testing/foreign_listener.h"

namespace quellith::cli::servicescli {
namespace {

using clientset::testing::ErrorEnvelope;
using clientset::testing::OkEnvelope;
using clientset::testing::RecordingServer;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kRoute = "/duzed-quellith/api/external/ui/manage-share-service";

class ServiceCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok());
    env_.out = &out_;
    env_.port = server_.port();
  }
  RecordingServer server_;
  std::ostringstream out_;
  Environment env_;
};

TEST_F(ServiceCommands, Queries) {
  struct Case {
    std::string action;
    ServiceOptions options;
    std::string query;
  };
  const Case cases[] = {
      {"open", {}, "action=open&net-type=&node-type="},
      {"reset", {"wired", "server"}, "action=reset&net-type=wired&node-type=server"},
      {"close",
       {"wired&action=reset", "a b#c"},
       "action=close&net-type=wired%26action%3Dreset&node-type=a+b%23c"},
  };
  for (const auto& c : cases) {
    server_.ClearRequests();
    out_.str("");
    auto outcome = ManageServicesCli(c.action, c.options, env_);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(out_.str(), c.action + " services success.\n");
    clientset::testing::ExpectOnlyRequest(server_, "POST", kRoute, c.query, "", std::nullopt);
  }
  // The server reads back exactly one action.
  EXPECT_EQ(server_.Requests()[0].params.count("action"), 1u);
}

// A port held by another account (the API server down) gets no request,
// and its silence is not reported as the server's success.
TEST_F(ServiceCommands, NothingGoesToAPortHeldByAnotherAccount) {
  if (geteuid() != 0) GTEST_SKIP() << "a socket of another account needs root";
  sockowner::testing::ForeignListener impostor(65534);
  ASSERT_TRUE(impostor.ok());
  env_.port = impostor.port();
  auto outcome = ManageServicesCli("close", {}, env_);
  ASSERT_FALSE(outcome);
  EXPECT_THAT(outcome.error(),
              HasSubstr("the server at 127.0.0.1:" + std::to_string(impostor.port()) +
                        " is held by nobody (uid 65534), not by root"));
  EXPECT_EQ(out_.str(), "");
  ASSERT_TRUE(impostor.WaitForConnections(1));
  EXPECT_EQ(impostor.Received(), "");
}

TEST_F(ServiceCommands, Failures) {
  server_.Reply(kRoute, 200, ErrorEnvelope(-1, "close share service failed, systemctl refused"));
  auto outcome = ManageServicesCli("close", {}, env_);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(),
            "get data from http failed, parse response error close share service failed, "
            "systemctl refused.");
  EXPECT_EQ(out_.str(), "");

  RecordingServer closed;
  ASSERT_TRUE(closed.ok());
  env_.port = closed.port();
  closed.Stop();
  outcome = ManageServicesCli("open", {}, env_);
  ASSERT_FALSE(outcome);
  EXPECT_THAT(outcome.error(), HasSubstr("connection refused"));
}

// The route may take its own deadline in full: an answer after the shared
// 3 seconds still counts, and when none comes the user learns that the
// action may still be under way.
TEST_F(ServiceCommands, SlowRoute) {
  server_.ReplyAfter(kRoute, std::chrono::milliseconds(3500), 200, OkEnvelope(R"("done")"));
  auto outcome = ManageServicesCli("reset", {}, env_);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(out_.str(), "reset services success.\n");

  out_.str("");
  server_.ReplyAfter(kRoute, std::chrono::milliseconds(1500), 200, OkEnvelope(R"("done")"));
  env_.limit = std::chrono::milliseconds(300);
  outcome = ManageServicesCli("close", {}, env_);
  ASSERT_FALSE(outcome);
  EXPECT_THAT(outcome.error(),
              StartsWith("no answer within 0.3 seconds, the close action may still be running on "
                         "the node, "));
  EXPECT_EQ(out_.str(), "");
}

}  // namespace
}  // namespace quellith::cli::servicescli
