#include "cmd/networking/app/command.h"

#include <memory>

#include "cmd/daemon/runner.h"
#include "cmd/networking/app/options.h"

namespace quellith::networking_app {
namespace {

// The pool's threads share this many allocator arenas: a cycle's workers
// wait on their peers far longer than on each other's allocations.
constexpr int kAllocatorArenas = 2;

}  // namespace

int Main(int argc, char** argv, const Environment& environment) {
  Options options;
  std::shared_ptr<networking::NetworkingNode> node;  // built by the start
  const daemon::Program program{
      .name = "Networking",
      .command_name = kCommandName,
      .description = kLongDescription,
      .starting_line = "Networking main starting...",
      .healthy_line = "networking healthy running",
      .heartbeat_port = kHeartbeatPort,
      // The heartbeat does not answer while the node registers.
      .heartbeat_first = false,
      .healthy_line_with_cycles = true,
      .pool_threads = kPoolThreads,
      .pool_name = "networking-pool",
      .allocator_arenas = kAllocatorArenas,
      // A member's actions reply may take a megabyte or so to read.
      .give_memory_back = true,
      .add_flags = [&](CLI::App& app) { AddFlags(app, options); },
      .start = [&](const std::shared_ptr<executor::Executor>& pool) {
        return Start(options, environment, pool, node);
      }};
  return daemon::Main(argc, argv, program, options, daemon::HooksFrom(environment, node));
}

}  // namespace quellith::networking_app
