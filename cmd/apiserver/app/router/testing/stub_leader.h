// A stand-in for the leader's API server in route tests: it serves chosen
// paths on a loopback address, records every request it receives and
// answers each with a success envelope around fixed data. Include from
// tests only.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cmd/apiserver/app/router/common/context.h"
#include "pkg/api/v1/types.h"
#include "util/httpserver/server.h"
#include "util/restful/envelope.h"

namespace quellith::router::testing {

// What one request to the stub carried.
struct Received {
  std::string method, path;
  restful::QueryValues query;
  std::string body;
  std::optional<std::string> authorization, forwarded;
};

class StubLeader {
 public:
  // Serves `paths` (any method) on `ip` at a free port and answers each
  // request with `data` (a JSON text); ok() is false when it cannot listen.
  StubLeader(const std::string& ip, const std::vector<std::string>& paths,
             std::string data = R"("leader-data")")
      : data_(std::move(data)) {
    httpserver::Routes routes;
    for (const auto& path : paths) {
      routes.HandleAnyMethod(
          path, [this](const httpserver::Request& request, httpserver::Response& response) {
            std::lock_guard lock(mutex_);
            received_.push_back({request.method, request.path, request.query, request.body,
                                 request.Header("Authorization"),
                                 request.Header(common::kForwardedHeader)});
            response.Set(200, restful::EnvelopeJson(restful::OkEnvelope(v1::RawJson{data_})),
                         "application/json");
          });
    }
    auto server = httpserver::Server::Start(std::move(routes), ip + ":0", "stub-leader");
    if (server) server_ = std::move(*server);
  }

  bool ok() const { return server_ != nullptr; }
  int port() const { return server_->port(); }
  // The requests received since the last call.
  std::vector<Received> Take() {
    std::lock_guard lock(mutex_);
    return std::exchange(received_, {});
  }

 private:
  const std::string data_;
  std::mutex mutex_;
  std::vector<Received> received_;
  std::unique_ptr<httpserver::Server> server_;
};

}  // namespace quellith::router::testing
