// The settings one exchange may set apart: a longer deadline and the local
// address it is sent from.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "util/restful/client.h"
#include "util/restful/envelope.h"
#include "util/restful/server_thread.h"

namespace quellith::restful {
namespace {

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

TEST(CallOptions, SendFromTheGivenAddressOnly) {
  CallerServer server;
  ASSERT_TRUE(DefaultHttp().Post(server.Url("/p"), "", "{}", {.source_address = "127.0.0.5"}));
  EXPECT_EQ(server.Caller(), "127.0.0.5");
  // An interface's name is no address, though the library would bind it.
  auto named = DefaultHttp().Post(server.Url("/p"), "", "{}", {.source_address = "lo"});
  ASSERT_FALSE(named);
  EXPECT_NE(named.error().find("local address \"lo\" is not an IP address"), std::string::npos)
      << named.error();
  // An address of another machine cannot be sent from.
  auto foreign = DefaultHttp().Post(server.Url("/p"), "", "{}", {.source_address = "192.0.2.1"});
  EXPECT_FALSE(foreign);
}

TEST(CallOptions, ALongerDeadlineForOneExchangeOnly) {
  CallerServer server;
  auto patient = DefaultHttp().Post(
      server.Url("/slow"), "", "{}",
      {.deadline = kCallTimeout + CallerServer::kLate + std::chrono::seconds(3)});
  EXPECT_TRUE(patient) << patient.error();
  EXPECT_FALSE(DefaultHttp().Post(server.Url("/slow"), "", "{}"));
}

}  // namespace
}  // namespace quellith::restful
