#include "cmd/agent/app/command.h"

#include <memory>

#include "cmd/agent/app/options.h"
#include "cmd/daemon/runner.h"

namespace quellith::agent_app {
namespace {

// The pool's threads share this many allocator arenas: a cycle's requests
// wait on their peers far longer than on each other's allocations, and each
// arena of its own would keep its thread's peak between cycles.
constexpr int kAllocatorArenas = 2;

}  // namespace

int Main(int argc, char** argv, const Environment& environment) {
  Options options;
  std::shared_ptr<manager::ManagerInterface> manager;  // built by the start
  const daemon::Program program{
      .name = "Agent",
      .command_name = kCommandName,
      .description = kLongDescription,
      .starting_line = "Agent main start running...",
      .healthy_line = "Agent healthy running",
      .heartbeat_port = kHeartbeatPort,
      // Listening comes first: even a start that fails has answered.
      .heartbeat_first = true,
      .healthy_line_with_cycles = false,
      .pool_threads = kPoolThreads,
      .pool_name = "agent-pool",
      .allocator_arenas = kAllocatorArenas,
      .give_memory_back = true,
      .add_flags = [&](CLI::App& app) { AddFlags(app, options); },
      .start = [&](const std::shared_ptr<executor::Executor>& pool) {
        return Start(options, environment, pool, manager);
      }};
  return daemon::Main(argc, argv, program, options, daemon::HooksFrom(environment, manager));
}

}  // namespace quellith::agent_app
