// Stub API servers of peer nodes for the join and leave tests: each listens
// on its own loopback address (127.0.0.x) at a port that all of them share,
// as the API servers of a networking share the API port, and serves
//   - GET  /heartbeat (running, or 503 when made unhealthy),
//   - GET  .../networking/nodes (its member rows, filtered by "ip"),
//   - GET  .../oauth/tokens (its administrator token, for the right password),
//   - POST .../networking/nodes/add and .../networking/reset (success),
//   - GET  .../external/ui/server/get-verification-code (its code, when it
//     has one, for the right code only),
//   - POST .../external/ui/send-notice (a consent answered as scripted),
// and records every request it receives (the shared RecordingServer with a
// responder of its own). Include from tests only.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pkg/api/v1/json.h"
#include "pkg/apiserver/handler/networking/service.h"
#include "pkg/clientset/testing/recording_server.h"

namespace quellith::networkingapi::testing {

using clientset::testing::ErrorEnvelope;
using clientset::testing::OkEnvelope;
using clientset::testing::Param;
using clientset::testing::RecordedRequest;
using clientset::testing::RecordingServer;

inline constexpr const char* kNodesRoute = "/duzed-quellith/api/networking/nodes";
inline constexpr const char* kAddRoute = "/duzed-quellith/api/networking/nodes/add";
inline constexpr const char* kResetRoute = "/duzed-quellith/api/networking/reset";
inline constexpr const char* kTokensRoute = "/duzed-quellith/api/oauth/tokens";
inline constexpr const char* kVerificationCodeRoute =
    "/duzed-quellith/api/external/ui/server/get-verification-code";
inline constexpr const char* kSendNoticeRoute = "/duzed-quellith/api/external/ui/send-notice";

// The administrator token each stub hands out.
inline std::string AdminTokenOf(const std::string& ip) { return "admin-token-of-" + ip; }

class StubPeer {
 public:
  struct Behaviour {
    std::vector<database::DBNetworkingNode> members;
    // A lying peer: the rows it answers to a listing without "ip", in place
    // of `members`.
    std::optional<std::vector<database::DBNetworkingNode>> whole_listing;
    bool healthy = true;
    bool token_fails = false;
    // The server's verification code; none answers the route as any other.
    std::optional<std::string> verification_code;
    // The send-notice route answers after this long, with this failure
    // text ("" answers success).
    std::chrono::milliseconds notice_delay{0};
    std::string notice_failure;
  };

  // Binds host:port (0: any free port); ok() tells whether it worked.
  StubPeer(std::string host, int port, std::string password)
      : host_(std::move(host)), password_(std::move(password)), server_(host_, port) {
    server_.RespondWith([this](const RecordedRequest& request) { return Reply(request); });
  }

  bool ok() const { return server_.ok(); }
  int port() const { return server_.port(); }
  const std::string& host() const { return host_; }

  void Set(Behaviour behaviour) {
    std::lock_guard lock(mutex_);
    behaviour_ = std::move(behaviour);
  }
  std::vector<RecordedRequest> Requests() const { return server_.Requests(); }
  void ClearRequests() { server_.ClearRequests(); }

 private:
  RecordingServer::Answer Reply(const RecordedRequest& request) {
    std::unique_lock lock(mutex_);
    std::string body = OkEnvelope("null");
    if (request.path == "/heartbeat") {
      if (!behaviour_.healthy) return {.status = 503};
      body = R"({"status":"running","uptime":"1s"})";
    } else if (request.path == kNodesRoute && request.method == "GET") {
      NodesAPIResponse listing;
      const std::string ip = Param(request, "ip");
      const auto& rows =
          ip.empty() && behaviour_.whole_listing ? *behaviour_.whole_listing : behaviour_.members;
      for (const auto& row : rows) {
        if (ip.empty() || row.IP == ip) listing.List.push_back(row);
      }
      listing.Nums = static_cast<int>(listing.List.size());
      body = OkEnvelope(v1::ToJson(v1::ToJson(listing)));
    } else if (request.path == kVerificationCodeRoute && behaviour_.verification_code) {
      if (Param(request, "verification-code") == *behaviour_.verification_code) {
        body = OkEnvelope(v1::ToJson(*behaviour_.verification_code));
      } else {
        body =
            ErrorEnvelope(-5, "Get verification code failed, the input verificationCode is error.");
      }
    } else if (request.path == kSendNoticeRoute) {
      const Behaviour behaviour = behaviour_;
      lock.unlock();  // a person takes their time; other requests go on
      std::this_thread::sleep_for(behaviour.notice_delay);
      body = behaviour.notice_failure.empty()
                 ? OkEnvelope(v1::ToJson(
                       std::string("Send notice and handle use action response success.")))
                 : ErrorEnvelope(-1, "send notice failed, " + behaviour.notice_failure);
    } else if (request.path == kTokensRoute) {
      if (behaviour_.token_fails || Param(request, "password") != password_) {
        body = ErrorEnvelope(-1, "user name or password error");
      } else {
        body = OkEnvelope(v1::ToJson(R"([{"token":")" + AdminTokenOf(host_) + R"("}])"));
      }
    }
    return {.status = 200, .body = std::move(body)};
  }

  std::string host_;
  std::string password_;
  mutable std::mutex mutex_;
  Behaviour behaviour_;
  RecordingServer server_;  // last: it stops before the rest goes
};

// Stubs on the given addresses, all at one port. The port is the first
// stub's free port; when another address cannot take it, all are made
// again on a new one.
class StubPeers {
 public:
  StubPeers(const std::vector<std::string>& hosts, const std::string& password) {
    for (int attempt = 0; attempt < 20 && !ok(); ++attempt) {
      peers_.clear();
      int port = 0;
      for (const auto& host : hosts) {
        auto peer = std::make_unique<StubPeer>(host, port, password);
        if (!peer->ok()) break;
        port = peer->port();
        peers_.emplace(host, std::move(peer));
      }
      ok_ = peers_.size() == hosts.size();
    }
  }

  bool ok() const { return ok_; }
  int port() const { return peers_.begin()->second->port(); }
  StubPeer& operator[](const std::string& host) { return *peers_.at(host); }
  std::map<std::string, std::unique_ptr<StubPeer>>& all() { return peers_; }

 private:
  bool ok_ = false;
  std::map<std::string, std::unique_ptr<StubPeer>> peers_;
};

}  // namespace quellith::networkingapi::testing
