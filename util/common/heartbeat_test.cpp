#include "util/common/heartbeat.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "util/common/heartbeat_client.h"
#include "util/restful/server_thread.h"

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

  std::unique_ptr<restful::ServerThread> server_;
};

TEST_F(HeartbeatTest, AnswersEveryMethodWithTheMessage) {
  httplib::Client client("127.0.0.1", server_->port());
  for (const char* method : {"GET", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"}) {
    SCOPED_TRACE(method);
    httplib::Request request;
    request.method = method;
    request.path = "/heartbeat?probe=1";
    auto reply = client.send(request);
    ASSERT_TRUE(reply) << httplib::to_string(reply.error());
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->get_header_value("Content-Type"), "application/json");
    EXPECT_THAT(reply->body, MatchesRegex(R"(\{"status":"running","uptime":"[0-9.hmsµn]+"\}
)"));
  }
  auto head = client.Head("/heartbeat");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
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
  auto started = restful::ServerThread::Start(std::move(server), "127.0.0.1:0", "test");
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
