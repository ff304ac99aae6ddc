// The one start-up and stop path of the daemons (agent, scheduler,
// networking daemon). A daemon describes itself in a Program; the runner
// reads the command line and sets the log's verbosity, runs the daemon's
// own start steps, starts the heartbeat, runs the daemon's cycle on the
// calling thread until the process is asked to stop (or only waits, on a
// node that runs no cycle), then shuts the daemon's one executor down.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "cmd/daemon/flags.h"
#include "util/common/periodic.h"

namespace CLI {
class App;
}

namespace quellith::executor {
class Executor;
}

namespace quellith::daemon {

// Exit statuses.
inline constexpr int kStopped = 0;      // after help, or once asked to stop
inline constexpr int kStartFailed = 1;  // a rejected command line or a failed start

// Why a start failed.
struct StartFailure {
  StartFailure(std::string text, bool prefixed = true)  // NOLINT: from any error text
      : cause(std::move(text)), with_prefix(prefixed) {}
  StartFailure(const char* text) : StartFailure(std::string(text)) {}  // NOLINT
  std::string cause;
  // Logged as "<name> start failed, <cause>"; false where the daemon's own
  // text stands alone.
  bool with_prefix = true;
};

// What a daemon's start steps give: the cycle to run until a stop (empty:
// the node runs none and only answers its heartbeat), or the failure.
using Started = std::expected<util::Cycle, StartFailure>;

struct Program {
  std::string_view name;  // "Agent": start failures read "Agent start failed, <cause>"
  std::string_view command_name;
  std::string_view description;    // the long help text
  std::string_view starting_line;  // logged first once the command line is read
  // The leading words of the line logged once the heartbeat answers and
  // the start is done: "<healthy_line>, please check by: curl -X GET
  // http://<node IP>:<port>/heartbeat".
  std::string_view healthy_line;
  int heartbeat_port = 0;
  // The heartbeat listens before the start steps (else after them).
  bool heartbeat_first = false;
  // The healthy line is logged on a node that runs cycles too (else only
  // on one that only answers its heartbeat).
  bool healthy_line_with_cycles = true;
  // The daemon's one executor, handed to its start steps; every fan-out of
  // its cycles runs there.
  size_t pool_threads = 1;
  std::string_view pool_name;
  int allocator_arenas = 0;       // > 0: util::LimitAllocatorArenas at start
  bool give_memory_back = false;  // util::GiveFreeMemoryBack after each cycle
  // Adds every flag, the shared ones first (AddSharedFlags).
  std::function<void(CLI::App& app)> add_flags;
  // The daemon's own start steps, after the command line is read. Runs on
  // the calling thread; `pool` outlives the cycle it returns.
  std::function<Started(const std::shared_ptr<executor::Executor>& pool)> start;
};

// Stand-ins for the waits (tests run the start-up in process).
struct Hooks {
  std::string heartbeat_address;  // "": ":<heartbeat_port>", every interface
  // Replaces the periodic loop of the cycle.
  std::function<void(const util::Cycle& cycle, std::chrono::seconds interval)> run_cycles;
  // Replaces the wait on a node that runs no cycle.
  std::function<void()> wait_for_stop;
};

// The hooks of a daemon's own test stand-ins (`environment`: its
// heartbeat_address, wait_for_stop, and run_cycles, which takes the record
// the start built and leaves in `built`). Both must outlive the run.
template <class Environment, class Built>
Hooks HooksFrom(const Environment& environment, const std::shared_ptr<Built>& built) {
  Hooks hooks{.heartbeat_address = environment.heartbeat_address,
              .run_cycles = {},
              .wait_for_stop = environment.wait_for_stop};
  if (environment.run_cycles) {
    hooks.run_cycles = [&environment, &built](const util::Cycle&, std::chrono::seconds interval) {
      environment.run_cycles(*built, interval);
    };
  }
  return hooks;
}

// Runs the daemon. `options` are the shared values the program's flags
// fill (add_flags binds them). In order: parses the command line (help:
// kStopped; rejected: the parser's message logged, kStartFailed), sets the
// verbosity, logs the starting line, starts the heartbeat where the program
// puts it and the start steps, logs the healthy line, then runs the cycle
// at once and again `--sync-interval-time` seconds after each has ended
// until the process is asked to stop (stop::ProcessStopping; a cycle under
// way ends first, at once, since the stop cancels its calls), or only waits
// for the stop. Then it shuts the executor
// down, logs "<name> stopped." and returns kStopped. A failed start step,
// a heartbeat that cannot listen and any exception are logged at error level
// as "<name> start failed, <cause>" and end with kStartFailed. No exception
// leaves it.
int Main(int argc, char** argv, const Program& program, const Options& options,
         const Hooks& hooks = {});

// A daemon process's main: a peer that hangs up mid-reply no longer ends
// the process, and an interrupt or a stop request (SIGINT, SIGTERM) stops
// it (util/common/signals.h, util/stop/stop.h); then `main` runs. kStartFailed
// when the signal handling cannot be had.
int RunProcess(int argc, char** argv, const std::function<int(int, char**)>& main);

}  // namespace quellith::daemon
