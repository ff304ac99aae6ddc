// The role routes served by the real engine on a loopback address, over a
// fresh store, the recording systemctl, the stand-in device library and stub
// API servers of other nodes that share one port. This node is kSelf; a
// caller from kOther or kOther2 plays another node. Include from tests only.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>

#include "cmd/apiserver/app/router/roles/handlers.h"
#include "cmd/apiserver/app/router/router.h"
#include "cmd/apiserver/app/router/testing/http_call.h"
#include "pkg/api/v1/json.h"
#include "pkg/apiserver/facade.h"
#include "pkg/apiserver/handler/networking/stub_peer.h"
#include "pkg/apiserver/handler/networking/test_fixture.h"
#include "pkg/manager/collection/draxa/testing/standin.h"
#include "test/systemctl/recording_systemctl.h"
#include "util/httpserver/server.h"
#include "util/restful/envelope.h"
#include "util/result/result.h"

namespace quellith::serverendsideapi::testing {

inline const std::string kSelf = networkingapi::testing::kLocalIP;  // 127.0.0.10
inline const std::string kServer = "127.0.0.31";                    // a server with a code
inline const std::string kServer2 = "127.0.0.33";                   // a lone server
inline const std::string kEnd = "127.0.0.32";                       // a live end-side node
inline const std::string kSilent = "127.0.0.39";                    // nothing listens here
inline const std::string kOther = "127.0.0.50";                     // callers from other nodes
inline const std::string kOther2 = "127.0.0.51";
inline const std::string kEngineHost = "127.0.0.71";
inline const std::string kCode = "4821";

struct Reply {
  int code = 0;
  std::string message;
  std::string data;  // the data's text when it is one, else its JSON
};

class RolesTest : public networkingapi::testing::NetworkingStoreTest {
 protected:
  void SetUp() override {
    NetworkingStoreTest::SetUp();
    if (HasFatalFailure()) return;
    peers_ = std::make_unique<networkingapi::testing::StubPeers>(
        std::vector<std::string>{kSelf, kServer, kServer2, kEnd},
        networkingapi::testing::kAdminPassword);
    ASSERT_TRUE(peers_->ok());
    const int port = peers_->port();
    SetInterface(kSelf);
    RoleSettings settings;
    settings.roles = serverendside::Settings{
        .env_file = env_file_,
        .api_port = port,
        .heartbeat = {.apiserver = port, .networking = port, .scheduler = port, .agent = port},
        .net_ips = [this]() -> Result<localnodeip::NetIps> {
          std::lock_guard lock(mutex_);
          return interfaces_;
        },
        .collect = {},
        .scan_ranges =
            std::vector<scannodes::Ipv4Range>{*scannodes::ParseIPv4Prefix("127.0.0.0/24")},
        .is_this_node = [](std::string_view ip) { return ip == kSelf || ip == "127.0.0.1"; },
        .shrink_pause = std::chrono::milliseconds(5)};
    settings.services = {
        .systemd = {.systemctl = systemd_.SystemctlPath(),
                    .sudo = systemd_.SudoPath(),
                    .limit = std::chrono::seconds(3)},
        .peers = {.api_port = port, .admin_password = networkingapi::testing::kAdminPassword}};
    limit_ = std::make_shared<WrongCodeLimit>(WrongCodeLimitSettings{
        .now = [this] { return std::chrono::steady_clock::now() + skew_.load(); }});
    auto roles = NewRoleHandlers(std::move(settings), limit_);
    router::RouteObjects objects;
    objects.ui_server = roles.server;
    objects.ui_end_side = roles.end_side;
    auto server = httpserver::Server::Start(
        router::SetRouter(objects, {.api = apiserver::NewApiServer(), .identity = {}}),
        kEngineHost + ":0", "roles-test");
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
  }

  void TearDown() override {
    if (server_) server_->Stop();
    NetworkingStoreTest::TearDown();
  }

  // The node's one usable interface, eth0 with `ip`; none when empty.
  void SetInterface(const std::string& ip) {
    std::lock_guard lock(mutex_);
    interfaces_ = {};
    if (!ip.empty()) {
      interfaces_.wired.push_back({.Name = "eth0", .Status = "Running", .IPv4 = ip});
    }
  }

  // Asks the route; a query without "timeout" gets a deadline long enough
  // for a crowded machine (the routes' default is 6 s).
  Reply Get(const std::string& path, const std::string& query = "",
            const std::string& source = "127.0.0.1") {
    std::string full = query;
    if (full.find("timeout=") == std::string::npos)
      full += (full.empty() ? "" : "&") + std::string("timeout=60");
    const std::string target = "/duzed-quellith/api/external/ui" + path + "?" + full;
    auto http = router::testing::Call(kEngineHost, server_->port(), "GET", target, {}, "", source,
                                      std::chrono::seconds(70));
    EXPECT_EQ(http.status, 200) << target << ": " << http.body;
    auto envelope = v1::FromJson<restful::HttpResponse>(http.body);
    if (!envelope) return {.code = 99, .message = "unreadable reply: " + http.body};
    Reply reply{.code = envelope->Code, .message = envelope->Message};
    if (auto text = v1::FromJson<std::string>(envelope->Data.text)) {
      reply.data = *text;
    } else {
      reply.data = envelope->Data.text;
    }
    if (envelope->Code == 0) {
      EXPECT_FALSE(envelope->Duration.empty());
    }
    return reply;
  }

  std::string Env() const {
    std::ifstream in(env_file_);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void WriteEnvCode(const std::string& ip, const std::string& type, const std::string& code) {
    std::ofstream out(env_file_, std::ios::trunc);
    out << "NODE_IP=" << ip << "\nNODE_TYPE=" << type << "\nVerification_Code=" << code << "\n";
  }
  void SetAll(bool active, bool enabled) {
    for (const char* unit : {"share-quellith-networking", "share-quellith-agent",
                             "share-quellith-scheduler", "share-quellith-apiserver"}) {
      systemd_.SetState(unit, active, enabled);
    }
  }
  // The requests a stub received on `path`.
  std::vector<networkingapi::testing::RecordedRequest> RequestsTo(const std::string& host,
                                                                  const std::string& path) {
    std::vector<networkingapi::testing::RecordedRequest> found;
    for (const auto& request : (*peers_)[host].Requests()) {
      if (request.path == path) found.push_back(request);
    }
    return found;
  }

  testfixture::RecordingSystemctl systemd_;
  draxa::testing::StandIn draxa_;
  std::unique_ptr<networkingapi::testing::StubPeers> peers_;
  std::shared_ptr<WrongCodeLimit> limit_;
  std::atomic<std::chrono::steady_clock::duration> skew_{};
  std::unique_ptr<httpserver::Server> server_;
  std::mutex mutex_;
  localnodeip::NetIps interfaces_;
};

}  // namespace quellith::serverendsideapi::testing
