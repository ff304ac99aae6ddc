// The command line of share-quellith-agent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cmd/daemon/flags.h"

namespace CLI {
class App;
}

namespace quellith::agent_app {

inline constexpr std::string_view kCommandName = "duzed-quellith-agent";
inline constexpr std::string_view kShortDescription =
    "duzed-quellith agent manager share-quellith nodes resources.";
inline constexpr std::string_view kLongDescription =
    "duzed-quellith agent which manager share-quellith all resources include nodes, jobs, devices, "
    "tasks.\n"
    "\tagent will collect cpu\u3001cpu and all xpu (gpu\u3001tpu etc) resources information, and "
    "it "
    "will manage\n"
    "\tall resources and sync to all networking nodes.";

// The agent's heartbeat port, on every interface.
inline constexpr int kHeartbeatPort = 10203;

// The shared flags (node, interval, verbosity) and the agent's own.
struct Options : daemon::Options {
  std::string cpu_reserve;      // a quantity, "" for none
  std::string mem_reserve;      // a quantity, "" for none
  int model_server_port = 0;        // 0: the environment variable, else 8000
  bool xpu_enable = false;
  bool model_enable = false;
  bool resources_collect_enable = false;  // lets an end-side node run cycles
  std::string clean_interval_time = "0s";
  double metrics_threshold = 0;     // accepted; no effect
  std::string alert_interval_time;  // accepted; no effect
};

// Adds every flag (long and one-letter forms, defaults, help texts), the
// shared ones first (daemon::AddSharedFlags), to `app`, bound to
// `options`. The parse refuses, naming the flag, a model server port
// outside 0 to 65535 and a clean interval longer than 36500 days
// (cliflags/ranges.h).
void AddFlags(CLI::App& app, Options& options);

}  // namespace quellith::agent_app
