// The start steps of share-quellith-networking after its command line is
// read.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cmd/daemon/runner.h"
#include "cmd/networking/app/options.h"
#include "pkg/networking/networking_node.h"
#include "util/result/result.h"

namespace quellith::networking_app {

// What the start-up reaches outside its options; the defaults are the
// program's, tests replace them.
struct Environment {
  // Where the heartbeat listens.
  std::string heartbeat_address = ":10201";
  // The administrator password setting (settings::AdminPassword()).
  std::function<Result<std::string>()> admin_password;
  // Runs the cycles until the process is asked to stop (the periodic runner
  // with a real sleep, on the main thread).
  std::function<void(networking::NetworkingNode& node, std::chrono::seconds interval)> run_cycles;
  // Waits until the process is asked to stop.
  std::function<void()> wait_for_stop;
  // Options applied after the program's own (tests aim the record at stubs).
  std::vector<networking::Option> extra_node_options;
};

// The daemon's one pool for every fan-out of its cycles and registration:
// at most kMaxPeersInFlight peers are asked at once.
inline constexpr size_t kPoolThreads = networking::kMaxPeersInFlight;

// The steps before the heartbeat listens, in order: checks the node IP and
// type (the parse has held the counts and the interval to their ranges),
// reads the administrator password, builds the daemon record on `pool`
// (also left in `node`) and registers the node (Init). A server's cycle is
// the record's Run; any other node logs that it syncs nothing more and
// gives no cycle. Fails with the first step's text.
daemon::Started Start(const Options& options, const Environment& environment,
                      const std::shared_ptr<executor::Executor>& pool,
                      std::shared_ptr<networking::NetworkingNode>& node);

}  // namespace quellith::networking_app
