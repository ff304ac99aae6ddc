#include "cmd/scheduler/app/run.h"

#include <fmt/format.h>

#include <chrono>

#include "pkg/api/v1/port.h"
#include "pkg/api/v1/validation.h"
#include "pkg/clientset/member_watch.h"
#include "pkg/clientset/peers/peers.h"
#include "pkg/scheduler/scheduler.h"
#include "util/common/heartbeat.h"
#include "util/common/periodic.h"
#include "util/common/signals.h"
#include "util/executor/executor.h"
#include "util/log/log.h"
#include "util/settings/admin_password.h"

namespace quellith::scheduler_app {
namespace {

int StartFailed(const std::string& cause) {
  log::Error("Scheduler start failed, {}", cause);
  log::Flush();
  return 1;
}

}  // namespace

std::unique_ptr<executor::Executor> NewWorkerPool() {
  return std::make_unique<executor::Executor>(kPoolThreads, "sched-pool");
}

int Run(const Options& options) {
  log::Info("Scheduler main starting...");
  if (auto valid = v1::Validation(options.node_ip, options.node_type); !valid) {
    return StartFailed(valid.error());
  }
  if (auto reset = scheduler::ResetDurationFor(options.sync_interval_time); !reset) {
    return StartFailed(reset.error());
  }

  std::unique_ptr<executor::Executor> pool;
  std::unique_ptr<scheduler::Interface> sched;
  if (options.node_type == "server") {
    // Read once, here: a server without it could never fetch a token.
    const auto& password = settings::AdminPassword();
    if (!password) return StartFailed(password.error());
    pool = NewWorkerPool();
    auto made = scheduler::New(
        options.node_ip, options.node_type,
        scheduler::Environment{.remote = peers::NewRemote(*password, v1::APIServerPort(), *pool),
                               .pool = pool.get()},
        {scheduler::WithSyncIntervalTime(options.sync_interval_time)});
    if (!made) return StartFailed(made.error());
    sched = std::move(*made);
  } else {
    log::Info("Scheduler normal exiting, local ip={}, node_type={}, not need to run scheduler.",
              options.node_ip, options.node_type);
  }

  // Listening first: a node that cannot answer its heartbeat counts as
  // down, so it ends before it runs any cycle. Room is kept for the
  // networking's members, whose probes must always get through.
  auto heartbeat = clientset::RunMemberHeartbeat(fmt::format(":{}", kHeartbeatPort),
                                                 options.node_ip, v1::APIServerPort());
  if (!heartbeat) {
    return StartFailed(heartbeat.error());
  }
  log::Info("Scheduler healthy running, please check by: curl -X GET http://{}:{}/heartbeat",
            options.node_ip, kHeartbeatPort);

  if (sched) {
    // A stop asked for during a cycle lets the cycle end: a placement is
    // never cut between its binding and its write-back.
    util::RunPeriodically(
        std::chrono::seconds(options.sync_interval_time), [&] { return sched->Run(); },
        [] { return util::ProcessStopping(); });
  }
  while (!util::SleepUnlessStopping(std::chrono::hours(1))) {
  }
  log::Info("Scheduler stopped.");
  log::Flush();
  return 0;
}

}  // namespace quellith::scheduler_app
