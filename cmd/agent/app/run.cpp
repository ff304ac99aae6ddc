#include "cmd/agent/app/run.h"

#include <fmt/format.h>

#include <memory>

#include "cmd/agent/app/start.h"
#include "pkg/api/v1/port.h"
#include "pkg/api/v1/settings.h"
#include "pkg/clientset/member_watch.h"
#include "util/common/allocator.h"
#include "util/common/heartbeat.h"
#include "util/common/periodic.h"
#include "util/common/signals.h"
#include "util/executor/executor.h"
#include "util/log/log.h"
#include "util/settings/admin_password.h"

namespace quellith::agent_app {
namespace {

// The agent's one pool for every fan-out of its cycles. The leader gathers
// seven record types per member and pushes five, each request bounded by
// 3 s: 16 threads keep two members' reads in flight at once while the
// process stays small however large the networking grows.
constexpr size_t kPoolThreads = manager::kDefaultPoolThreads;

// The pool's threads share this many allocator arenas: a cycle's requests
// wait on their peers far longer than on each other's allocations, and each
// arena of its own would keep its thread's peak between cycles.
constexpr int kAllocatorArenas = 2;

void RunCycles(manager::ManagerInterface& manager, std::chrono::seconds interval) {
  util::RunPeriodically(
      interval,
      [&] {
        const bool ran = manager.Run();
        // The agent idles far longer than it works: the cycle's listings
        // and replies are freed by now, and their pages go back.
        util::GiveFreeMemoryBack();
        return ran;
      },
      [] { return util::ProcessStopping(); });
}

void WaitForStop() {
  while (!util::SleepUnlessStopping(std::chrono::hours(1))) {
  }
}

int LogStartFailure(const std::string& text) {
  log::Error("{}", text);
  return 1;
}

// Steps of a node that runs cycles; returns the exit status.
int StartAgent(const Options& options, const Environment& environment) {
  // The shared settings, read once: the label domain and the password.
  (void)v1::LabelDomain();
  auto password =
      environment.admin_password ? environment.admin_password() : settings::AdminPassword();
  if (!password) return LogStartFailure(fmt::format("Agent start failed, {}", password.error()));
  auto values = PrepareStart(options);
  if (!values) return LogStartFailure(values.error());

  std::vector<manager::Option> manager_options;
  if (values->cpu_reserve) manager_options.push_back(manager::WithCPUReserve(*values->cpu_reserve));
  if (values->mem_reserve) manager_options.push_back(manager::WithMemReserve(*values->mem_reserve));
  manager_options.push_back(manager::WithCleanIntervalTime(values->clean_interval));
  manager_options.push_back(manager::WithXPUEnable(options.xpu_enable));
  manager_options.push_back(manager::WithModelEnable(options.model_enable));
  manager_options.push_back(manager::WithAdminPassword(*password));
  manager_options.push_back(
      manager::WithExecutor(std::make_shared<executor::Executor>(kPoolThreads, "agent-pool")));
  for (const auto& option : environment.extra_manager_options) manager_options.push_back(option);
  auto manager = manager::NewManager(options.node_ip, options.node_type, manager_options);

  const auto interval = std::chrono::seconds(options.sync_interval_time);
  if (environment.run_cycles) {
    environment.run_cycles(*manager, interval);
  } else {
    RunCycles(*manager, interval);
  }
  return 0;
}

}  // namespace

int Run(const Options& options, const Environment& environment) {
  log::Info("Agent main start running...");
  util::LimitAllocatorArenas(kAllocatorArenas);
  // Answers until Run returns, keeping room for the networking's members.
  auto heartbeat = clientset::RunMemberHeartbeat(environment.heartbeat_address, options.node_ip,
                                                 v1::APIServerPort());
  if (!heartbeat) {
    log::Error("{}", heartbeat.error());
    return 1;
  }
  const bool server = options.node_type == "server";
  const bool end_side = options.node_type == "end-side";
  if (!server && !end_side) {
    return LogStartFailure("Agent running error, unsupport params --node-type.");
  }
  if (server || options.resources_collect_enable) return StartAgent(options, environment);

  log::Info("Agent normal exiting, local ip={}, node_type={}, not need to run agent.",
            options.node_ip, options.node_type);
  log::Info("Agent healthy running, please check by: curl -X GET http://{}:{}/heartbeat",
            options.node_ip, kHeartbeatPort);
  if (environment.wait_for_stop) {
    environment.wait_for_stop();
  } else {
    WaitForStop();
  }
  return 0;
}

}  // namespace quellith::agent_app
