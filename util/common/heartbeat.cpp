#include "util/common/heartbeat.h"

#include <httplib.h>

#include <exception>

#include "pkg/api/v1/json_codec.h"
#include "util/common/duration.h"
#include "util/log/log.h"

QL_JSON_INSTANTIATE(quellith::util::HeartbeatMessage);

namespace quellith::util {
namespace {

const std::chrono::steady_clock::time_point kProcessStart = std::chrono::steady_clock::now();

void WriteHeartbeat(httplib::Response& response) {
  const HeartbeatMessage message{.Status = std::string(kHeartbeatRunning),
                                 .Uptime = DurationString(Uptime())};
  response.status = 200;
  response.set_content(HeartbeatJson(message) + "\n", "application/json");
}

}  // namespace

std::chrono::nanoseconds Uptime() { return std::chrono::steady_clock::now() - kProcessStart; }

std::string HeartbeatJson(const HeartbeatMessage& message) { return v1::ToJson(message); }

std::expected<HeartbeatMessage, std::string> ParseHeartbeat(std::string_view text) {
  return v1::FromJson<HeartbeatMessage>(text);
}

std::expected<std::unique_ptr<restful::ServerThread>, std::string> StartHeartbeatServer(
    std::string_view address) {
  auto server = std::make_unique<httplib::Server>();
  server->set_read_timeout(std::chrono::seconds(10));
  server->set_write_timeout(std::chrono::seconds(10));
  server->set_keep_alive_timeout(15);
  // Answered before routing so that every method reaches it.
  server->set_pre_routing_handler([](const httplib::Request& request, httplib::Response& response) {
    if (request.path != kHeartbeatPath) return httplib::Server::HandlerResponse::Unhandled;
    WriteHeartbeat(response);
    return httplib::Server::HandlerResponse::Handled;
  });
  server->set_exception_handler(
      [](const httplib::Request&, httplib::Response& response, std::exception_ptr error) {
        std::string reason = "unknown error";
        try {
          std::rethrow_exception(error);
        } catch (const std::exception& e) {
          reason = e.what();
        } catch (...) {
        }
        log::Error("Failed to write heartbeat message. Reason: {}", reason);
        response.status = 500;
        response.set_content("Internal server error", "text/plain");
      });
  return restful::ServerThread::Start(std::move(server), address, "heartbeat");
}

std::expected<void, std::string> RunHeartbeatService(std::string_view address) {
  auto server = StartHeartbeatServer(address);
  if (!server) return std::unexpected("failed to start heartbeat service: " + server.error());
  // Serves until the process ends.
  (void)server->release();
  return {};
}

}  // namespace quellith::util
