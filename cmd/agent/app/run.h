// The start steps of share-quellith-agent after its command line is read.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cmd/agent/app/options.h"
#include "cmd/daemon/runner.h"
#include "pkg/manager/manager.h"
#include "util/result/result.h"

namespace quellith::agent_app {

// What the start-up reaches outside its options; the defaults are the
// program's, tests replace them.
struct Environment {
  // Where the heartbeat listens.
  std::string heartbeat_address = ":10203";
  // The administrator password setting (settings::AdminPassword()).
  std::function<Result<std::string>()> admin_password;
  // Runs the cycles until the process is asked to stop (the periodic
  // runner with a real sleep).
  std::function<void(manager::ManagerInterface& manager, std::chrono::seconds interval)> run_cycles;
  // Waits until the process is asked to stop.
  std::function<void()> wait_for_stop;
  // Options added after the program's own (tests aim the manager at stubs).
  std::vector<manager::Option> extra_manager_options;
};

// The agent's one pool for every fan-out of its cycles. The leader gathers
// seven record types per member and pushes five, each request bounded by
// 3 s: 16 threads keep two members' reads in flight at once while the
// process stays small however large the networking grows.
inline constexpr size_t kPoolThreads = manager::kPoolThreads;

// The steps after the heartbeat listens, by node type: a server, or an
// end-side node with collection on, reads the shared settings, prepares the
// start (PrepareStart) and builds the manager on `pool` (also left in
// `manager`); its cycle is the manager's Run. An end-side node without
// collection runs no cycle. Fails with "Agent running error, unsupport
// params --node-type." (standing alone) for any other node type, and with
// the password's or PrepareStart's text.
daemon::Started Start(const Options& options, const Environment& environment,
                      const std::shared_ptr<executor::Executor>& pool,
                      std::shared_ptr<manager::ManagerInterface>& manager);

}  // namespace quellith::agent_app
