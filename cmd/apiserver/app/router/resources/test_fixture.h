// Shared by the route tests of this package: the API engine with the real
// node, device and task handlers and real services over a fresh store on
// both databases, served on a loopback listener; the administrator and
// "bob" with their tokens; readers of the reply envelope.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cmd/apiserver/app/router/resources/tasks_router.h"
#include "cmd/apiserver/app/router/router.h"
#include "cmd/apiserver/app/router/testing/http_call.h"
#include "pkg/api/v1/types.h"
#include "pkg/apiserver/facade.h"
#include "pkg/apiserver/handler/oauth/secret_server.h"
#include "pkg/apiserver/handler/oauth/token_server.h"
#include "pkg/apiserver/handler/oauth/user_server.h"
#include "pkg/database/all/all_tables.h"
#include "pkg/database/oauth_token/oauth_token.h"
#include "test/db/db_fixture.h"
#include "util/httpserver/server.h"

namespace quellith::resourceroutes::testing {

inline constexpr const char* kAdminPassword = "admin-pass-8102";
inline constexpr const char* kBobPassword = "bob-pass-4417";
// This server's own address.
inline constexpr const char* kHost = "127.0.0.81";

// What came back: the envelope's code, message and data.
struct Reply {
  int status = 0;
  int code = 0;
  std::string message;
  nlohmann::json data;
};

class ResourceRoutesTest : public dbtest::StoreTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(::setenv("BRIMVALE_ADMIN_PASSWORD", kAdminPassword, 1), 0);
    StoreTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(database::CreateAllTables());
    ASSERT_TRUE(oauth::SecretAPIServer().Init());
    ASSERT_TRUE(oauth::UserAPIServer().Init());
    ASSERT_TRUE(oauth::TokenAPIServer().Init());
    const v1::UserForm bob{.UserName = "bob", .Password = kBobPassword, .TokenExpiredTime = ""};
    ASSERT_TRUE(oauth::UserAPIServer().Create(bob));
    ASSERT_TRUE(oauth::TokenAPIServer().Create(bob));
    admin_token_ = TokenOf("admin");
    bob_token_ = TokenOf("bob");
    dir_ = std::filesystem::temp_directory_path() /
           ("resource-routes-" + std::to_string(::getpid()) + "-" +
            std::to_string(reinterpret_cast<uintptr_t>(this)));
    std::filesystem::create_directories(dir_);
    env_file_ = (dir_ / "node.env").string();
    std::ofstream(env_file_) << "NODE_IP=" << kHost << "\nNODE_TYPE=server\n";
  }

  void TearDown() override {
    if (server_) server_->Stop();
    std::filesystem::remove_all(dir_);
    StoreTest::TearDown();
  }

  // Serves the production route table on kHost:port (0: any free port);
  // peers share `port` as their API port.
  void Serve(int port = 0) {
    router::common::ServerIdentity identity{.env_file = env_file_, .api_port = port};
    auto api = apiserver::NewApiServer(
        {.networking = {.env_file = env_file_, .api_port = port, .heartbeat = {}}});
    auto server = httpserver::Server::Start(
        router::SetRouter({}, {.api = std::move(api), .identity = identity}),
        std::string(kHost) + ":" + std::to_string(port), "test-api");
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
  }

  static std::string TokenOf(const std::string& user) {
    auto rows = database::Tokens().Get({{"user_name", user}});
    EXPECT_TRUE(rows && rows->size() == 1) << user;
    return rows && !rows->empty() ? rows->front().Token : "";
  }

  // Sends `method` to the resources path with the query and body, with the
  // token (none when empty).
  Reply Send(const std::string& method, const std::string& path, const std::string& query = "",
             const std::string& body = "", const std::string& token = "") {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
    const std::string target =
        std::string(router::kApiPrefix) + "/resources/" + path + (query.empty() ? "" : "?" + query);
    const auto http = router::testing::Call(kHost, server_->port(), method, target, headers, body);
    Reply reply{.status = http.status};
    auto envelope = nlohmann::json::parse(http.body, nullptr, false);
    if (envelope.is_discarded() || !envelope.is_object()) {
      ADD_FAILURE() << method << " " << target << " unreadable reply " << http.status << ": "
                    << http.body;
      reply.code = 1;
      return reply;
    }
    reply.code = envelope.value("code", 1);
    reply.message = envelope.value("message", "");
    reply.data = envelope["data"];
    return reply;
  }
  Reply Get(const std::string& path, const std::string& query = "") {
    return Send("GET", path, query, "", bob_token_);
  }
  Reply Post(const std::string& path, const std::string& body) {
    return Send("POST", path, "", body, admin_token_);
  }

  // The error text of a failed reply; a success fails the test.
  static std::string Err(const Reply& reply) {
    EXPECT_NE(reply.code, 0) << "succeeded with " << reply.data.dump();
    return reply.message;
  }
  // The data of a successful reply; a failure fails the test and gives null.
  static nlohmann::json Ok(const Reply& reply) {
    EXPECT_EQ(reply.code, 0) << reply.message;
    return reply.code == 0 ? reply.data : nlohmann::json();
  }

  std::string admin_token_, bob_token_;
  std::filesystem::path dir_;
  std::string env_file_;
  std::unique_ptr<httpserver::Server> server_;
};

}  // namespace quellith::resourceroutes::testing
