// A test fixture for route handlers served for real: the production route
// table with the real account and alert handlers over the real services, on
// a loopback listener, over a fresh store (SQLite or MySQL) holding the
// administrator and the user "bob" with their tokens. A test can make this
// server a member of a networking whose leader is a recording stub on
// another loopback address. Include from tests only.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cmd/apiserver/app/router/common/context.h"
#include "cmd/apiserver/app/router/router.h"
#include "cmd/apiserver/app/router/testing/http_call.h"
#include "cmd/apiserver/app/router/testing/stub_leader.h"
#include "pkg/api/v1/json.h"
#include "pkg/api/v1/types.h"
#include "pkg/apiserver/facade.h"
#include "pkg/apiserver/handler/oauth/secret_server.h"
#include "pkg/apiserver/handler/oauth/token_server.h"
#include "pkg/apiserver/handler/oauth/user_server.h"
#include "pkg/database/alert_emails/alert_emails.h"
#include "pkg/database/networking_nodes/networking_nodes.h"
#include "pkg/database/oauth_secret/oauth_secret.h"
#include "pkg/database/oauth_token/oauth_token.h"
#include "pkg/database/oauth_user/oauth_user.h"
#include "test/db/db_fixture.h"
#include "util/httpserver/server.h"
#include "util/restful/envelope.h"

namespace quellith::router::testing {

inline constexpr const char* kServedAdminPassword = "admin-pass-6120";
inline constexpr const char* kBobPassword = "bob-pass-3391";
// This server and the leader stub (StubLeader on kLeaderIp).
inline constexpr const char* kOwnIp = "127.0.0.91";
inline constexpr const char* kLeaderIp = "127.0.0.92";

// What one request came to.
struct Reply {
  int status = 0;
  int code = 0;
  std::string message;
  v1::RawJson data;
  std::string body;

  bool ok() const { return status == 200 && code == 0; }
  // The data as a text (listings carry their JSON text this way); "" when
  // it is no text.
  std::string Text() const { return v1::FromJson<std::string>(data.text).value_or(""); }
};

class ServedApiTest : public dbtest::StoreTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(::setenv("BRIMVALE_ADMIN_PASSWORD", kServedAdminPassword, 1), 0);
    StoreTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(database::Secrets().CreateTable());
    ASSERT_TRUE(database::Tokens().CreateTable());
    ASSERT_TRUE(database::Users().CreateTable());
    ASSERT_TRUE(database::AlertEmails().CreateTable());
    ASSERT_TRUE(database::NetworkingNodes().CreateTable());
    ASSERT_TRUE(quellith::oauth::SecretAPIServer().Init());
    ASSERT_TRUE(quellith::oauth::UserAPIServer().Init());
    ASSERT_TRUE(quellith::oauth::TokenAPIServer().Init());
    ASSERT_TRUE(quellith::oauth::UserAPIServer().Create(Form("bob", kBobPassword)));
    ASSERT_TRUE(quellith::oauth::TokenAPIServer().Create(Form("bob", kBobPassword)));
    admin_token_ = TokenOf("admin");
    bob_token_ = TokenOf("bob");

    dir_ = std::filesystem::temp_directory_path() /
           ("served-api-" + std::to_string(::getpid()) + "-" +
            std::to_string(reinterpret_cast<uintptr_t>(this)));
    std::filesystem::create_directories(dir_);
    identity_.env_file = (dir_ / "node.env").string();
    SetOwnIp(kOwnIp);
    Serve();
  }

  void TearDown() override {
    if (server_) server_->Stop();
    std::filesystem::remove_all(dir_);
    StoreTest::TearDown();
  }

  static v1::UserForm Form(std::string name, std::string password) {
    return {.UserName = std::move(name), .Password = std::move(password), .TokenExpiredTime = ""};
  }

  static std::string TokenOf(const std::string& user) {
    auto rows = database::Tokens().Get({{"user_name", user}});
    EXPECT_TRUE(rows && rows->size() == 1) << user;
    return rows && !rows->empty() ? rows->front().Token : "";
  }

  // NODE_IP of this server's node env file.
  void SetOwnIp(const std::string& ip) {
    std::ofstream(identity_.env_file) << "NODE_IP=" << ip << "\nNODE_TYPE=server\n";
  }

  // (Re)starts this server; forwarded calls go to `api_port`.
  void Serve(int api_port = 0) {
    if (server_) server_->Stop();
    identity_.api_port = api_port;
    auto server = httpserver::Server::Start(
        SetRouter({}, RouterSettings{.api = apiserver::NewApiServer(), .identity = identity_}),
        std::string(kOwnIp) + ":0", "test-api");
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
  }

  // Stores a networking of two ready servers, `leader` at order 0 and
  // `other` at order 1.
  static void StoreNetworking(const std::string& leader, const std::string& other) {
    int order = 0;
    for (const auto& ip : {leader, other}) {
      database::DBNetworkingNode row;
      row.IP = ip;
      row.NodeType = "server";
      row.HostName = "host-" + ip;
      row.Status = "Ready";
      row.RelativeOrder = order++;
      ASSERT_TRUE(database::NetworkingNodes().CreateOrUpdate(row));
    }
  }

  // Makes this server a member whose leader is `leader`.
  void BeMemberOf(const StubLeader& leader) {
    StoreNetworking(kLeaderIp, kOwnIp);
    Serve(leader.port());
  }

  // Sends the request to this server; `path` below the API prefix.
  Reply Send(const std::string& method, const std::string& path, const std::string& query = "",
             const std::optional<std::string>& token = std::nullopt, const std::string& body = "",
             std::vector<std::pair<std::string, std::string>> headers = {}) {
    if (token) headers.emplace_back("Authorization", "Bearer " + *token);
    const std::string target = "/duzed-quellith/api" + path + (query.empty() ? "" : "?" + query);
    const HttpReply http = Call(kOwnIp, server_->port(), method, target, headers, body);
    Reply reply{.status = http.status, .body = http.body};
    auto envelope = v1::FromJson<restful::HttpResponse>(http.body);
    if (!envelope) {
      reply.code = 999;
      reply.message = "unreadable reply: " + http.body;
      return reply;
    }
    reply.code = envelope->Code;
    reply.message = envelope->Message;
    reply.data = envelope->Data;
    return reply;
  }

  std::string admin_token_, bob_token_;
  common::ServerIdentity identity_;
  std::filesystem::path dir_;
  std::unique_ptr<httpserver::Server> server_;
};

}  // namespace quellith::router::testing
