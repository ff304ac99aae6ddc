// The command line of share-quellith-networking.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cmd/daemon/flags.h"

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

// The shared flags (node, interval, verbosity) and the daemon's own.
struct Options : daemon::Options {
  bool new_networking = false;
  int sync_actions_numbers = 100;
};

// Adds every flag (long and one-letter forms, defaults, help texts; the
// shared ones, daemon::AddSharedFlags) to `app`, bound to `options`. The
// parse refuses, naming the flag, a number of actions outside 0 to
// kMaxSyncActionsNumbers (cliflags/ranges.h).
void AddFlags(CLI::App& app, Options& options);

}  // namespace quellith::networking_app
