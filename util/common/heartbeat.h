// The heartbeat listener that every daemon runs on a port of its own, and
// the reply it gives; the health probe reads that reply.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>

#include "pkg/api/v1/fields.h"
#include "util/httpserver/server.h"
#include "util/result/result.h"

namespace quellith::util {

// The heartbeat reply: {"status":"running","uptime":"1h2m3.5s"}.
struct HeartbeatMessage {
  using Self = HeartbeatMessage;
  std::string Status;
  std::string Uptime;  // DurationString of the time since the process started
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(Status, "status").Always(), QL_FIELD(Uptime, "uptime").Always()};
  }
  friend bool operator==(const HeartbeatMessage&, const HeartbeatMessage&) = default;
};

inline constexpr std::string_view kHeartbeatPath = "/heartbeat";
inline constexpr std::string_view kHeartbeatRunning = "running";

// Time since the process started (taken while the program loads, before
// its own start-up runs).
std::chrono::nanoseconds Uptime();

// The JSON text of a heartbeat message (compact, no line feed).
std::string HeartbeatJson(const HeartbeatMessage& message);
// Reads a heartbeat reply; fails with the codec's error.
Result<HeartbeatMessage> ParseHeartbeat(std::string_view text);

// The heartbeat listener's limits: headers 16 KiB, bodies 64 KiB (read and
// ignored; 8 MiB of them at once), 512 connections, 2 workers (the handler never blocks); request
// line and headers within 10 s, a body within 10 s, a reply written within
// 10 s, kept-alive connections closed after 15 s without a request. A probe
// needs one connection, so one address may hold 16 (a few callers behind
// one address, and refused ones lingering a moment); with `members`, 128
// connections are kept for the members' probes (server.h).
httpserver::Limits HeartbeatLimits(
    std::shared_ptr<const httpserver::MemberAddresses> members = nullptr);

// Starts a listener on `address` (":10200" for all interfaces,
// "127.0.0.1:0" for any free loopback port) that serves only "/heartbeat",
// for every method the request parser accepts, with the message and a line
// feed as "application/json"; every other path answers 404. Fails when the
// address cannot be bound (the port is held by another socket).
Result<std::unique_ptr<httpserver::Server>> StartHeartbeatServer(
    std::string_view address, std::shared_ptr<const httpserver::MemberAddresses> members = nullptr);

// The daemons' entry: StartHeartbeatServer, whose listener the program
// keeps until its orderly stop (dropping the handle stops it). When the
// address cannot be bound it fails with "failed to start heartbeat
// service: <cause>"; the program's start-up logs that at error level and
// ends with status 1.
Result<std::unique_ptr<httpserver::Server>> RunHeartbeatService(
    std::string_view address, std::shared_ptr<const httpserver::MemberAddresses> members = nullptr);

}  // namespace quellith::util
