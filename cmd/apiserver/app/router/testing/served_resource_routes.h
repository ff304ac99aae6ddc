// A fixture for tests of real route handlers over real HTTP: a fresh store
// (SQLite and MySQL) with every table, the administrator and "bob" with
// their tokens, a node env file naming this server's IP, and the engine of
// the production route table with the route objects a test gives,
// listening on that IP (a loopback address) at a free port. Member rows of
// the networking are spelled with Member() (seeded_store.h). Include from
// tests only.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cmd/apiserver/app/router/router.h"
#include "cmd/apiserver/app/router/testing/http_call.h"
#include "cmd/apiserver/app/router/testing/seeded_store.h"
#include "pkg/api/v1/json.h"
#include "pkg/apiserver/facade.h"
#include "pkg/database/networking_nodes/networking_nodes.h"
#include "test/db/db_fixture.h"
#include "util/httpserver/server.h"
#include "util/restful/envelope.h"

namespace quellith::router::testing {

inline constexpr const char* kServedAdminPassword = "served-admin-pass-6617";
inline constexpr const char* kServedBobPassword = "served-bob-pass-3304";

// In place before any test reads the process's password setting.
inline const bool kServedPasswordSet =
    ::setenv("BRIMVALE_ADMIN_PASSWORD", kServedAdminPassword, 1) == 0;

class ServedResourceRoutesTest : public dbtest::StoreTest {
 protected:
  // `local_ip`: this server's NODE_IP and listening address.
  explicit ServedResourceRoutesTest(std::string local_ip) : local_ip_(std::move(local_ip)) {}

  void SetUp() override {
    ASSERT_TRUE(kServedPasswordSet);
    StoreTest::SetUp();
    if (HasFatalFailure()) return;
    SeedAccounts(kServedBobPassword);
    if (HasFatalFailure()) return;
    admin_token_ = TokenOf("admin");
    bob_token_ = TokenOf("bob");
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    env_file_ = (std::filesystem::temp_directory_path() /
                 ("quellith-routes-env-" + std::to_string(::getpid()) + "-" + name))
                    .string();
    std::ofstream(env_file_, std::ios::trunc)
        << "NODE_IP=" << local_ip_ << "\nNODE_TYPE=server\nVerification_Code=\n";
  }

  void TearDown() override {
    if (server_) server_->Stop();
    if (!env_file_.empty()) std::filesystem::remove(env_file_);
    StoreTest::TearDown();
  }

  // Serves the table with `objects`; `api_port` is the API port this server believes
  // every server of the networking listens on (where it forwards to);
  // `listen_port` 0 is a free port.
  void Serve(const RouteObjects& objects, int api_port, int listen_port = 0) {
    if (server_) server_->Stop();
    apiserver::Settings settings;
    settings.networking.env_file = env_file_;
    settings.networking.api_port = api_port;
    auto routes =
        SetRouter(objects, RouterSettings{.api = apiserver::NewApiServer(settings),
                                          .identity = {.env_file = env_file_, .api_port = api_port},
                                          .executor = executor_});
    auto server = httpserver::Server::Start(
        std::move(routes), local_ip_ + ":" + std::to_string(listen_port), "test-api", limits_);
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
  }

  // Serves the table with `objects` on a port that is also the API port: calls this
  // server makes to its own IP reach itself.
  void ServeOnOwnPort(const RouteObjects& objects) {
    int port = server_ ? server_->port() : 0;
    if (port == 0) {
      Serve(RouteObjects{}, 0);
      if (::testing::Test::HasFatalFailure()) return;
      port = server_->port();
    }
    Serve(objects, port, port);
  }

  static void StoreMembers(std::vector<database::DBNetworkingNode> rows) {
    for (auto& row : rows)
      ASSERT_TRUE(database::NetworkingNodes().CreateOrUpdate(row).has_value()) << row.IP;
  }

  // Sends a request below the API prefix with the token as bearer (none
  // when empty) and reads the envelope; an unreadable reply fails the test.
  restful::HttpResponse Send(const std::string& method, const std::string& path,
                             const std::string& token, const std::string& body = "",
                             const std::string& query = "",
                             std::vector<std::pair<std::string, std::string>> headers = {}) {
    if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
    const std::string target = std::string(kApiPrefix) + path + (query.empty() ? "" : "?" + query);
    const HttpReply reply = Call(local_ip_, server_->port(), method, target, headers, body);
    EXPECT_EQ(reply.status, 200) << method << " " << target << ": " << reply.body;
    auto envelope = v1::FromJson<restful::HttpResponse>(reply.body);
    EXPECT_TRUE(envelope.has_value()) << reply.body;
    return envelope.value_or(restful::ErrorEnvelope("unreadable reply: " + reply.body));
  }

  // The reply's message on failure, "" on success.
  static std::string Failure(const restful::HttpResponse& reply) {
    return reply.Code == 0 ? "" : reply.Message;
  }

  std::string local_ip_;
  std::string admin_token_, bob_token_;
  std::string env_file_;
  // The executor the next Serve's routes run their work on; null: the
  // engine's default.
  std::shared_ptr<executor::Executor> executor_;
  // The next Serve's listener limits.
  httpserver::Limits limits_;
  std::unique_ptr<httpserver::Server> server_;
};

}  // namespace quellith::router::testing
