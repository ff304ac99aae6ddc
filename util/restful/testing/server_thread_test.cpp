#include "util/restful/testing/server_thread.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

namespace quellith::restful::testing {
namespace {

using ::testing::HasSubstr;

TEST(ServerThread, ServesUntilStoppedAndHoldsItsPortExclusively) {
  auto server = std::make_unique<httplib::Server>();
  server->Get("/x", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("ok", "text/plain");
  });
  auto first = ServerThread::Start(std::move(server), "127.0.0.1:0", "test");
  ASSERT_TRUE(first.has_value()) << first.error();
  const int port = (*first)->port();
  ASSERT_GT(port, 0);

  httplib::Client client("127.0.0.1", port);
  auto reply = client.Get("/x");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "ok");

  const std::string address = "127.0.0.1:" + std::to_string(port);
  auto second = ServerThread::Start(std::make_unique<httplib::Server>(), address, "test");
  ASSERT_FALSE(second.has_value());
  EXPECT_THAT(second.error(), HasSubstr("listen tcp " + address + ": "));
  EXPECT_THAT(second.error(), HasSubstr("in use"));

  (*first)->Stop();
  EXPECT_TRUE((*first)->Done());
  EXPECT_FALSE((*first)->Failed());
  (*first)->Stop();  // twice is harmless
}

TEST(ServerThread, StopRightAfterStartEnds) {
  for (int i = 0; i < 20; ++i) {
    auto server = ServerThread::Start(std::make_unique<httplib::Server>(), "127.0.0.1:0", "t");
    ASSERT_TRUE(server.has_value());
    (*server)->Stop();
    EXPECT_TRUE((*server)->Done());
  }
}

}  // namespace
}  // namespace quellith::restful::testing
