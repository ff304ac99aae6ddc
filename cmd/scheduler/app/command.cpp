#include "cmd/scheduler/app/command.h"

#include <memory>

#include "cmd/daemon/runner.h"
#include "cmd/scheduler/app/options.h"
#include "cmd/scheduler/app/run.h"

namespace quellith::scheduler_app {

int Main(int argc, char** argv) {
  Options options;
  const daemon::Program program{
      .name = "Scheduler",
      .command_name = kCommandName,
      .description = kLongDescription,
      .starting_line = "Scheduler main starting...",
      .healthy_line = "Scheduler healthy running",
      .heartbeat_port = kHeartbeatPort,
      .heartbeat_first = false,
      .healthy_line_with_cycles = true,
      .pool_threads = kPoolThreads,
      .pool_name = kPoolName,
      .allocator_arenas = 0,
      .give_memory_back = false,
      .add_flags = [&](CLI::App& app) { AddFlags(app, options); },
      .start = [&](const std::shared_ptr<executor::Executor>& pool) {
        return Start(options, pool);
      }};
  return daemon::Main(argc, argv, program, options);
}

}  // namespace quellith::scheduler_app
