// The settings a handler's calls may set apart: a longer deadline and the
// local address they leave from.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "util/restful/client.h"
#include "util/restful/envelope.h"
#include "util/restful/testing/envelope_writer.h"
#include "util/restful/testing/server_thread.h"

namespace quellith::restful {
namespace {

using testing::ResponseOk;
using testing::ServerThread;

class CallerServer {
 public:
  CallerServer() {
    auto server = std::make_unique<httplib::Server>();
    server->Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
      {
        std::lock_guard lock(mutex_);
        caller_ = request.remote_addr;
      }
      if (request.path == "/slow") std::this_thread::sleep_for(kCallTimeout + kLate);
      ResponseOk(response, v1::RawJson{});
    });
    auto started = ServerThread::Start(std::move(server), "127.0.0.1:0", "test-caller");
    if (started) thread_ = std::move(*started);
  }
  std::string Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(thread_->port()) + std::string(path);
  }
  std::string Caller() const {
    std::lock_guard lock(mutex_);
    return caller_;
  }
  static constexpr std::chrono::milliseconds kLate{500};

 private:
  mutable std::mutex mutex_;
  std::string caller_;
  std::unique_ptr<ServerThread> thread_;
};

TEST(CallOptions, AnInterfaceNameIsNoSourceAddress) {
  CallerServer server;
  // The library would bind the address of the interface so named.
  auto named = HttpHandler("lo").Post(server.Url("/p"), "", "{}");
  ASSERT_FALSE(named);
  EXPECT_NE(named.error().find("local address \"lo\" is not an IP address"), std::string::npos)
      << named.error();
  EXPECT_EQ(server.Caller(), "");
}

TEST(CallOptions, ALongerDeadlineForTheHandlersCallsOnly) {
  CallerServer server;
  const HttpHandler patient(
      CallOptions{.deadline = kCallTimeout + CallerServer::kLate + std::chrono::seconds(3),
                  .source_address = "127.0.0.5"});
  auto answered = patient.Post(server.Url("/slow"), "", "{}");
  EXPECT_TRUE(answered) << answered.error();
  EXPECT_EQ(server.Caller(), "127.0.0.5");
  EXPECT_FALSE(DefaultHttp().Post(server.Url("/slow"), "", "{}"));
}

}  // namespace
}  // namespace quellith::restful
