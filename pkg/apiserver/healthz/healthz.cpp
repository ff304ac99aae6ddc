#include "pkg/apiserver/healthz/healthz.h"

#include <fmt/format.h>

#include <array>
#include <mutex>
#include <thread>
#include <vector>

#include "pkg/clientset/networking_client.h"
#include "pkg/clientset/paths.h"
#include "util/executor/executor.h"

namespace quellith::healthz {

namespace {

// Probe start order.
constexpr std::array<std::string_view, 4> kKinds = {"apiserver", "networking", "agent",
                                                    "scheduler"};

// The result of one probe.
struct healInfo {
  bool alive = false;
  std::string_view server;
};

}  // namespace

std::optional<int> HeartbeatPorts::For(std::string_view kind) const {
  if (kind == "apiserver") return apiserver;
  if (kind == "networking") return networking;
  if (kind == "scheduler") return scheduler;
  if (kind == "agent") return agent;
  return std::nullopt;
}

bool CheckHealthzForServer(std::string_view ip, std::string_view kind,
                           const HeartbeatPorts& ports) {
  auto port = ports.For(kind);
  if (!port) return false;
  clientset::NetworkingClient client;
  client.address = std::string(ip);
  client.port = *port;
  client.apiPath = std::string(clientset::kNetworkingPath);
  return client.IsAlive(kind);
}

namespace {

// Sums up the probes, given in the order they finished.
HealthSummary Summarize(const std::vector<healInfo>& results) {
  int alive = 0;
  std::vector<std::string_view> silent;
  for (const healInfo& info : results) {
    if (info.alive) {
      ++alive;
    } else {
      silent.push_back(info.server);
    }
  }
  HealthSummary summary;
  const int total = static_cast<int>(kKinds.size());
  summary.state = std::string(alive == total ? kStateReady
                              : alive > 0    ? kStateRunning
                                             : kStateFailed);
  summary.ratio = fmt::format("{}/{}", alive, total);
  if (!silent.empty()) summary.unhealthy = fmt::format("{} unhealthz", fmt::join(silent, "/"));
  return summary;
}

}  // namespace

HealthSummary CheckAllServersHealthz(std::string_view ip, const HeartbeatPorts& ports) {
  std::vector<healInfo> results;
  for (std::string_view kind : kKinds) {
    results.push_back(healInfo{CheckHealthzForServer(ip, kind, ports), kind});
  }
  return Summarize(results);
}

HealthSummary CheckAllServersHealthz(std::string_view ip, executor::Executor& pool,
                                     const HeartbeatPorts& ports) {
  std::mutex mutex;
  std::vector<healInfo> results;  // in the order the probes finished
  pool.ForEach(kKinds.size(), [&](size_t i) {
    healInfo info{CheckHealthzForServer(ip, kKinds[i], ports), kKinds[i]};
    std::lock_guard lock(mutex);
    results.push_back(info);
  });
  return Summarize(results);
}

}  // namespace quellith::healthz
