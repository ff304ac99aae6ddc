#include "cmd/scheduler/app/run.h"

#include <memory>
#include <string>

#include "pkg/api/v1/port.h"
#include "pkg/api/v1/validation.h"
#include "pkg/clientset/peers/peers.h"
#include "pkg/scheduler/scheduler.h"
#include "util/executor/executor.h"
#include "util/log/log.h"
#include "util/settings/admin_password.h"

namespace quellith::scheduler_app {

std::unique_ptr<executor::Executor> NewWorkerPool() {
  return std::make_unique<executor::Executor>(kPoolThreads, std::string(kPoolName));
}

daemon::Started Start(const Options& options, const std::shared_ptr<executor::Executor>& pool) {
  if (auto valid = v1::Validation(options.node_ip, options.node_type); !valid) {
    return std::unexpected(valid.error());
  }
  if (auto reset = scheduler::ResetDurationFor(options.sync_interval_time); !reset) {
    return std::unexpected(reset.error());
  }
  if (options.node_type != "server") {
    log::Info("Scheduler normal exiting, local ip={}, node_type={}, not need to run scheduler.",
              options.node_ip, options.node_type);
    return util::Cycle();
  }
  // Read once, here: a server without it could never fetch a token.
  const auto& password = settings::AdminPassword();
  if (!password) return std::unexpected(password.error());
  auto made = scheduler::New(
      options.node_ip, options.node_type,
      scheduler::Environment{.remote = peers::NewRemote(*password, v1::APIServerPort(), *pool),
                             .pool = pool.get()},
      {scheduler::WithSyncIntervalTime(options.sync_interval_time)});
  if (!made) return std::unexpected(made.error());
  std::shared_ptr<scheduler::Interface> sched = std::move(*made);
  return [sched] { return sched->Run(); };
}

}  // namespace quellith::scheduler_app
