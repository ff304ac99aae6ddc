// What a scan may touch, how long it may run and where it finds the nodes.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/apiserver/healthz/healthz.h"
#include "pkg/externalapiserver/scan-nodes/ipv4.h"
#include "util/common/node_env.h"

namespace quellith::executor {
class Executor;
}

namespace quellith::scannodes {

class Connector;

// The failure of a scan whose request ended (deadline or stop) before it.
inline constexpr std::string_view kScanStopped =
    "scan nodes stopped, the request's deadline has passed.";

// At most this many addresses in one scan.
inline constexpr uint64_t kMaxScanAddresses = 65536;
// At most this many addresses are checked (and hits classified) at once.
inline constexpr int kMaxScanWorkers = 256;

struct ScanSettings {
  // The ranges a scan may touch (the "scan-ranges" setting); none:
  // DefaultScanRanges(), read when the scan starts.
  std::optional<std::vector<Ipv4Range>> allowed_ranges;
  // The deadline of the request that started the scan: once it has passed
  // no further connection attempt or member-list read starts.
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  // Stops the scan in the same way as the deadline.
  std::stop_token stop;
  // The heartbeat ports a hit answers on.
  healthz::HeartbeatPorts heartbeat;
  // The API port of every hit; 0 is this process's API port
  // (v1::APIServerPort()).
  int api_port = 0;
  // The node env file that names this node's IP.
  std::string env_file = std::string(util::kNodeEnvFilePath);
  // The limit of one connection attempt.
  std::chrono::milliseconds connect_limit{2000};
  // The connector of the range walk; none: a SocketConnector of the scan's
  // own. Not owned; it must outlive the scan.
  Connector* connector = nullptr;
  // The program's executor the hits are classified on (at most
  // kMaxScanWorkers at once); one after another on the calling thread when
  // there is none. Not owned; it must outlive the scan.
  executor::Executor* executor = nullptr;

  // True once the deadline has passed or a stop was asked for.
  bool Expired() const {
    return stop.stop_requested() || std::chrono::steady_clock::now() >= deadline;
  }
};

}  // namespace quellith::scannodes
