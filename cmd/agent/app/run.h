// The start-up of share-quellith-agent after its command line is read.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "cmd/agent/app/options.h"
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

// Starts the heartbeat, then by node type: a server, or an end-side node
// with collection on, reads the shared settings, prepares the start
// (PrepareStart) and runs the manager's cycles; an end-side node without
// collection only answers its heartbeat. Returns the exit status: 1 when
// the heartbeat cannot listen or the start fails (the text logged at error
// level), 0 once the process is asked to stop.
int Run(const Options& options, const Environment& environment = {});

}  // namespace quellith::agent_app
