// The start-up of share-quellith-networking after its command line is read.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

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
  // with a real sleep, on a worker of its own).
  std::function<void(networking::NetworkingNode& node, std::chrono::seconds interval)> run_cycles;
  // Waits until the process is asked to stop.
  std::function<void()> wait_for_stop;
  // Options applied after the program's own (tests aim the record at stubs).
  std::vector<networking::Option> extra_node_options;
};

// In order: logs "Networking main starting...", checks the node IP and type
// (the parse has held the counts and the interval to their ranges), reads
// the administrator password, builds the daemon record, registers the node
// (Init), starts the cycles on a server node only, then the heartbeat. Returns
// the exit status: 1 when a step fails (its text inside "Networking start
// failed, %s", logged at error level), 0 once the process is asked to stop.
int Run(const Options& options, const Environment& environment = {});

}  // namespace quellith::networking_app
