// The command line of share-quellith-networking.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace CLI {
class App;
}

namespace quellith::networking_app {

inline constexpr std::string_view kCommandName = "duzed-quellith-networking";
inline constexpr std::string_view kShortDescription =
    "duzed-quellith networking management nodes networking";
inline constexpr std::string_view kLongDescription =
    "duzed-quellith networking management nodes to networking, it will allow all nodes to form a "
    "network.\n"
    "\t\tit can select leader, and it will record user to operation records of this networking.";

// The networking daemon's heartbeat port, on every interface.
inline constexpr int kHeartbeatPort = 10201;

// The most actions one cycle reads from the leader (--sync-actions-numbers):
// the reply holding them stays well under the reply-size cap.
inline constexpr int kMaxSyncActionsNumbers = 100000;

struct Options {
  std::string node_ip;
  std::string node_type;
  bool new_networking = false;
  int sync_actions_numbers = 100;
  int64_t sync_interval_time = 10;  // seconds between the end of a cycle and the next
  int verbosity = 0;
};

// Adds every flag (long and one-letter forms, defaults, help texts) and the
// logger's options to `app`, bound to `options`. The parse refuses, naming
// the flag, a sync interval outside 0 to 36500 days in seconds and a number
// of actions outside 0 to kMaxSyncActionsNumbers (cliflags/ranges.h).
void AddFlags(CLI::App& app, Options& options);

}  // namespace quellith::networking_app
