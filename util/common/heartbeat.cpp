#include "util/common/heartbeat.h"

#include <cstdlib>
#include <exception>

#include "pkg/api/v1/json_codec.h"
#include "util/common/duration.h"
#include "util/log/log.h"

QL_JSON_INSTANTIATE(quellith::util::HeartbeatMessage);

namespace quellith::util {
namespace {

const std::chrono::steady_clock::time_point kProcessStart = std::chrono::steady_clock::now();

void WriteHeartbeat(const httpserver::Request&, httpserver::Response& response) {
  try {
    const HeartbeatMessage message{.Status = std::string(kHeartbeatRunning),
                                   .Uptime = DurationString(Uptime())};
    response.Set(200, HeartbeatJson(message) + "\n", "application/json");
  } catch (const std::exception& e) {
    log::Error("Failed to write heartbeat message. Reason: {}", e.what());
    response.Set(500, "Internal server error", "text/plain");
  }
}

}  // namespace

std::chrono::nanoseconds Uptime() { return std::chrono::steady_clock::now() - kProcessStart; }

std::string HeartbeatJson(const HeartbeatMessage& message) { return v1::ToJson(message); }

Result<HeartbeatMessage> ParseHeartbeat(std::string_view text) {
  return v1::FromJson<HeartbeatMessage>(text);
}

httpserver::Limits HeartbeatLimits(std::shared_ptr<const httpserver::MemberAddresses> members) {
  return {.max_header_bytes = 16 * 1024,
          .max_body_bytes = 64 * 1024,
          .max_connections = 512,
          .max_connections_per_address = 16,
          .members = std::move(members),
          .member_connections = 128,
          .workers = 2,
          .header_timeout = std::chrono::seconds(10),
          .body_timeout = std::chrono::seconds(10),
          .write_timeout = std::chrono::seconds(10),
          .idle_timeout = std::chrono::seconds(15)};
}

Result<std::unique_ptr<httpserver::Server>> StartHeartbeatServer(
    std::string_view address, std::shared_ptr<const httpserver::MemberAddresses> members) {
  httpserver::Routes routes;
  routes.HandleAnyMethod(std::string(kHeartbeatPath), WriteHeartbeat);
  return httpserver::Server::Start(std::move(routes), address, "heartbeat",
                                   HeartbeatLimits(std::move(members)));
}

Result<std::unique_ptr<httpserver::Server>> RunHeartbeatService(
    std::string_view address, std::shared_ptr<const httpserver::MemberAddresses> members) {
  auto server = StartHeartbeatServer(address, std::move(members));
  if (!server) return std::unexpected("failed to start heartbeat service: " + server.error());
  return server;
}

}  // namespace quellith::util
