// Resident memory of an HTTP listener with the API port's limits while
// callers who proved nothing flood it, and after they leave, against the
// same process's memory before the flood (the baseline of this run).
//
// The flood comes from 8 loopback addresses, each with as many connections
// as one address may hold: a third send an unfinished 64 KiB head, a third
// an unfinished body on an open route, a third a body declared at 32 MiB
// on a route whose head check refuses callers without a token. The closing
// lines give the growth during the flood beside the goal (at most 32 MB)
// and what is left once every connection has gone (back near the baseline).
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cmd/apiserver/app/engine.h"
#include "util/httpserver/server.h"
#include "util/httpserver/testing/raw_client.h"
#include "util/log/log.h"

namespace {

namespace ql = quellith;
using ql::httpserver::testing::RawConnection;
using ql::httpserver::testing::ResidentKiB;

constexpr int kAddresses = 8;

ql::httpserver::Routes FloodRoutes() {
  ql::httpserver::Routes routes;
  auto answer = [](const ql::httpserver::Request& request, ql::httpserver::Response& response) {
    response.Set(200, std::to_string(request.body.size()), "text/plain");
  };
  routes.Handle("POST", "/open", answer);
  routes.Handle("POST", "/guarded", answer,
                [](const ql::httpserver::Request& head, ql::httpserver::Response& refusal) {
                  if (head.Header("Authorization") == "Bearer good") {
                    return ql::httpserver::Admission::kProven;
                  }
                  refusal.Set(200, R"({"code":-1,"message":"no token"})", "application/json");
                  return ql::httpserver::Admission::kRefused;
                });
  return routes;
}

// Opens one address's share of connections and sends each its part.
void Flood(int port, const std::string& source, size_t connections,
           std::vector<std::unique_ptr<RawConnection>>& held) {
  const std::string fill(64 * 1024 - 200, 'f');
  for (size_t i = 0; i < connections; ++i) {
    auto connection = std::make_unique<RawConnection>(port, "127.0.0.1", source.c_str());
    if (!connection->ok()) continue;
    switch (i % 3) {
      case 0:
        connection->Send("GET /open HTTP/1.1\r\nHost: x\r\nX-Fill: " + fill);
        break;
      case 1:
        connection->Send("POST /open HTTP/1.1\r\nHost: x\r\nContent-Length: 65536\r\n\r\n" +
                         std::string(65535, 'b'));
        break;
      default:
        connection->Send("POST /guarded HTTP/1.1\r\nHost: x\r\nContent-Length: 33554432\r\n\r\n" +
                         fill);
        break;
    }
    held.push_back(std::move(connection));
  }
}

}  // namespace

int main() {
  ql::apiserver_app::TuneAllocatorForServing();
  const ql::httpserver::Limits limits = ql::apiserver_app::ApiListenerLimits();
  auto server = ql::httpserver::Server::Start(FloodRoutes(), "127.0.0.1:0", "flood-bench", limits);
  if (!server) ql::log::Fatal("{}", server.error());
  const int port = (*server)->port();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const long baseline = ResidentKiB();

  std::vector<std::unique_ptr<RawConnection>> held;
  for (int a = 0; a < kAddresses; ++a) {
    Flood(port, "127.0.0." + std::to_string(10 + a), limits.max_connections_per_address, held);
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long flooded = ResidentKiB();
  const size_t connections = held.size();
  held.clear();
  std::this_thread::sleep_for(std::chrono::seconds(3));  // lingering closes, then the trim
  const long after = ResidentKiB();

  std::printf("connections opened: %zu\n", connections);
  std::printf("resident before the flood (baseline): %ld KiB\n", baseline);
  std::printf("growth during the flood: %ld KiB (goal: at most %d KiB)\n", flooded - baseline,
              32 * 1000 * 1000 / 1024);
  std::printf("growth left after the flood: %ld KiB\n", after - baseline);
  (*server)->Stop();
  return 0;
}
