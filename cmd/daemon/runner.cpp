#include "cmd/daemon/runner.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <csignal>
#include <exception>
#include <optional>

#include "pkg/api/v1/port.h"
#include "pkg/clientset/member_watch.h"
#include "util/cliflags/cliflags.h"
#include "util/allocator/allocator.h"
#include "util/common/signals.h"
#include "util/executor/executor.h"
#include "util/log/log.h"
#include "util/stop/stop.h"

namespace quellith::daemon {
namespace {

int Failed(const Program& program, const StartFailure& failure) {
  if (failure.with_prefix) {
    log::Error("{} start failed, {}", program.name, failure.cause);
  } else {
    log::Error("{}", failure.cause);
  }
  log::Flush();
  return kStartFailed;
}

void WaitForStop() {
  while (!stop::SleepUnlessStopping(std::chrono::hours(1))) {
  }
}

// Runs `cycle` until the process is asked to stop.
void RunCycles(const Program& program, const util::Cycle& cycle, std::chrono::seconds interval) {
  util::RunPeriodically(
      interval,
      [&] {
        const bool ran = cycle();
        // The daemons idle far longer than they work: a cycle's listings
        // and replies are freed by now, and their pages go back.
        if (program.give_memory_back) util::GiveFreeMemoryBack();
        return ran;
      },
      [] { return stop::ProcessStopping(); });
}

// Everything after the command line; returns the exit status.
int Run(const Program& program, const Options& options, const Hooks& hooks) {
  log::Info("{}", program.starting_line);
  if (program.allocator_arenas > 0) util::LimitAllocatorArenas(program.allocator_arenas);
  // Declared first, so that it goes last: what the start builds uses it.
  auto pool = std::make_shared<executor::Executor>(program.pool_threads,
                                                   std::string(program.pool_name));
  const std::string address = hooks.heartbeat_address.empty()
                                  ? fmt::format(":{}", program.heartbeat_port)
                                  : hooks.heartbeat_address;
  // Answers until Run returns, keeping room for the networking's members,
  // whose probes must always get through.
  std::optional<clientset::MemberHeartbeat> heartbeat;
  auto listen = [&]() -> Outcome {
    auto started = clientset::RunMemberHeartbeat(address, options.node_ip, v1::APIServerPort());
    if (!started) return std::unexpected(started.error());
    heartbeat = std::move(*started);
    return {};
  };
  // A node that cannot answer its heartbeat counts as down: it ends before
  // it runs any cycle.
  if (program.heartbeat_first) {
    if (auto listening = listen(); !listening) return Failed(program, listening.error());
  }
  Started started = program.start(pool);
  if (!started) return Failed(program, started.error());
  const util::Cycle& cycle = *started;
  if (!heartbeat) {
    if (auto listening = listen(); !listening) return Failed(program, listening.error());
  }
  if (!cycle || program.healthy_line_with_cycles) {
    log::Info("{}, please check by: curl -X GET http://{}:{}/heartbeat", program.healthy_line,
              options.node_ip, program.heartbeat_port);
  }

  const auto interval = std::chrono::seconds(options.sync_interval_time);
  if (cycle && hooks.run_cycles) {
    hooks.run_cycles(cycle, interval);
  } else if (cycle) {
    RunCycles(program, cycle, interval);
  } else if (hooks.wait_for_stop) {
    hooks.wait_for_stop();
  } else {
    WaitForStop();
  }
  // Work that outlived its cycle (the agent's clean-up of old jobs) is
  // asked to stop and waited for.
  pool->Shutdown();
  log::Info("{} stopped.", program.name);
  log::Flush();
  return kStopped;
}

}  // namespace

int Main(int argc, char** argv, const Program& program, const Options& options,
         const Hooks& hooks) {
  try {
    CLI::App app{std::string(program.description), std::string(program.command_name)};
    program.add_flags(app);
    if (auto status = cliflags::ParseOrExit(app, argc, argv)) return *status;
    if (auto logging = cliflags::UseLogOptions(options.log); !logging) {
      return Failed(program, StartFailure(logging.error().text()));
    }
    return Run(program, options, hooks);
  } catch (const std::exception& e) {
    return Failed(program, std::string(e.what()));
  } catch (...) {
    return Failed(program, "unknown exception");
  }
}

int RunProcess(int argc, char** argv, const std::function<int(int, char**)>& main) {
  std::signal(SIGPIPE, SIG_IGN);
  // A stop asked for during a cycle cancels the cycle's calls in flight, so
  // that it ends at once; a scheduler's placement that is writing holds the
  // cancellation back for a short grace (util/stop/stop.h).
  if (auto handled = util::SetupSignalHandler({}, {SIGINT, SIGTERM}); !handled) {
    log::Error("{}", handled.error());
    return kStartFailed;
  }
  return main(argc, argv);
}

}  // namespace quellith::daemon
