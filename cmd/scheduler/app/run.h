// The start steps of share-quellith-scheduler.
#pragma once

#include <memory>

#include "cmd/daemon/runner.h"
#include "cmd/scheduler/app/options.h"

namespace quellith::executor {
class Executor;
}

namespace quellith::scheduler_app {

inline constexpr int kHeartbeatPort = 10202;

// The program's worker pool: every fan-out of a cycle runs on these
// threads (and the cycle's own). Eight, because the widest fan-out that
// computes, the scoring of a job, never has more than eight nodes in
// progress; the fan-outs that send requests bound their requests in flight
// by the same number, so a larger pool would only hold idle threads.
inline constexpr size_t kPoolThreads = 8;
inline constexpr std::string_view kPoolName = "sched-pool";
std::unique_ptr<executor::Executor> NewWorkerPool();

// The steps before the heartbeat listens, in this order: checks the node
// IP and type and the interval (0 up to the largest whose six-fold fits a
// signed 64-bit count of seconds); on a server node reads the
// administrator password setting and builds the scheduler on `pool`, whose
// Run is the cycle; on any other node logs that it runs no scheduler and
// gives no cycle. Fails with the first check's text.
daemon::Started Start(const Options& options, const std::shared_ptr<executor::Executor>& pool);

}  // namespace quellith::scheduler_app
