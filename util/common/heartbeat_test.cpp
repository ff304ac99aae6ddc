#include "util/common/heartbeat.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "util/common/heartbeat_client.h"
#include "util/httpserver/testing/raw_client.h"
#include "util/restful/testing/server_thread.h"

namespace quellith::util {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

class HeartbeatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = StartHeartbeatServer("127.0.0.1:0");
    ASSERT_TRUE(server.has_value()) << server.error();
    server_ = std::move(*server);
  }
  std::string Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(server_->port()) + std::string(path);
  }

  std::unique_ptr<httpserver::Server> server_;
};

TEST_F(HeartbeatTest, AnswersEveryMethodWithTheMessage) {
  // Any method token reaches the handler, the registered ones and made-up
  // ones alike, with or without a body.
  for (const char* method : {"GET", "POST", "PUT", "PATCH", "DELETE", "OPTIONS", "TRACE", "CONNECT",
                             "PROPFIND", "MKCOL", "M-SEARCH", "BREW", "get"}) {
    SCOPED_TRACE(method);
    const std::string reply = httpserver::testing::Exchange(
        server_->port(), std::string(method) +
                             " /heartbeat?probe=1 HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n"
                             "Connection: close\r\n\r\n{}");
    EXPECT_EQ(httpserver::testing::StatusOf(reply), 200) << reply;
    EXPECT_THAT(reply, HasSubstr("\r\nContent-Type: application/json\r\n"));
    EXPECT_THAT(httpserver::testing::BodyOf(reply),
                MatchesRegex(R"(\{"status":"running","uptime":"[0-9.hmsµn]+"\}
)"));
  }
  httplib::Client client("127.0.0.1", server_->port());
  auto head = client.Head("/heartbeat");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_TRUE(head->body.empty());

  // A method that is not an HTTP token never reaches it.
  for (const char* line : {"GE(T /heartbeat HTTP/1.1", " /heartbeat HTTP/1.1"}) {
    const std::string reply =
        httpserver::testing::Exchange(server_->port(), std::string(line) + "\r\nHost: x\r\n\r\n");
    EXPECT_EQ(httpserver::testing::StatusOf(reply), 400) << line;
  }
}

TEST_F(HeartbeatTest, OtherPathsAreNotFound) {
  httplib::Client client("127.0.0.1", server_->port());
  for (const char* path : {"/", "/heartbeat/", "/heartbeats", "/debug"}) {
    auto reply = client.Get(path);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 404) << path;
    auto posted = client.Post(path, "", "text/plain");
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->status, 404) << path;
  }
}

TEST_F(HeartbeatTest, ClientReadsTheMessage) {
  auto message = Get(Url("/heartbeat"));
  ASSERT_TRUE(message.has_value()) << message.error();
  EXPECT_EQ(message->Status, "running");
  EXPECT_THAT(message->Uptime, EndsWith("s"));

  auto wrong = Get(Url("/nothing"));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error(), "wrong status code: 404");
}

TEST_F(HeartbeatTest, ABusyPortFailsToStart) {
  auto second = StartHeartbeatServer("127.0.0.1:" + std::to_string(server_->port()));
  ASSERT_FALSE(second.has_value());
  EXPECT_THAT(second.error(), HasSubstr("in use"));
}

TEST(HeartbeatClient, RefusesBodiesThatAreNotHeartbeats) {
  auto server = std::make_unique<httplib::Server>();
  server->Get("/heartbeat", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("<html>not json</html>", "text/html");
  });
  auto started = restful::testing::ServerThread::Start(std::move(server), "127.0.0.1:0", "test");
  ASSERT_TRUE(started.has_value());
  auto message = Get("http://127.0.0.1:" + std::to_string((*started)->port()) + "/heartbeat");
  ASSERT_FALSE(message.has_value());
  EXPECT_THAT(message.error(), HasSubstr("json"));
}

TEST(HeartbeatMessage, JsonForm) {
  EXPECT_EQ(HeartbeatJson({.Status = "running", .Uptime = "3m0s"}),
            R"({"status":"running","uptime":"3m0s"})");
  EXPECT_EQ(ParseHeartbeat(R"({"uptime":"1s","Status":"running"})"),
            (HeartbeatMessage{.Status = "running", .Uptime = "1s"}));
}

}  // namespace
}  // namespace quellith::util
