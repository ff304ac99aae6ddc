// The health probe of a node: asks the heartbeat of each of its four daemons
// and sums up the node's state.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quellith::executor {
class Executor;
}

namespace quellith::healthz {

inline constexpr std::string_view kStateReady = "Ready";      // all four answer
inline constexpr std::string_view kStateRunning = "Running";  // one to three answer
inline constexpr std::string_view kStateFailed = "Failed";    // none answers

// The heartbeat port of each server kind. The defaults are the fixed ports
// every program listens on; tests give others.
struct HeartbeatPorts {
  int apiserver = 10200;
  int networking = 10201;
  int scheduler = 10202;
  int agent = 10203;

  // The port of "apiserver", "networking", "scheduler" or "agent"; none for
  // any other kind.
  std::optional<int> For(std::string_view kind) const;
};

// True when the heartbeat of `kind` at `ip` answers "running" (two tries of
// 2 s with 300 ms pauses). A kind outside the table gives false and sends
// nothing. Never fails otherwise: no answer is false.
bool CheckHealthzForServer(std::string_view ip, std::string_view kind,
                           const HeartbeatPorts& ports = {});

struct HealthSummary {
  std::string state;      // "Ready", "Running" or "Failed"
  std::string ratio;      // "<answering>/4", e.g. "3/4"
  std::string unhealthy;  // "" when all answer, else "<kinds> unhealthz",
                          // the silent kinds joined by "/" in the order their
                          // probes finished
};

// Probes the four daemons of the node at `ip` one after another on the
// calling thread, for callers without an executor (tests, tools).
HealthSummary CheckAllServersHealthz(std::string_view ip, const HeartbeatPorts& ports = {});
// Probes the four daemons of the node at `ip` in parallel on the program's
// executor (and the calling thread) and joins the probes before it returns
// (within about 4.6 s whatever the node's state).
HealthSummary CheckAllServersHealthz(std::string_view ip, executor::Executor& pool,
                                     const HeartbeatPorts& ports = {});

}  // namespace quellith::healthz
