// Start-up of share-quellith-scheduler.
#pragma once

#include <memory>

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
std::unique_ptr<executor::Executor> NewWorkerPool();

// Starts the scheduler, in this order: checks the node IP and type, the
// interval (0 up to the largest whose six-fold fits a signed 64-bit count
// of seconds) and, on a server node, the administrator password setting;
// builds the scheduler; starts the heartbeat on port 10202 of all
// interfaces; then runs the cycles (a server node) or only waits (any
// other) until the process is asked to stop (signals.h): a cycle under way
// then ends first. Returns 1 after logging "Scheduler start failed, %s"
// when a check fails or the heartbeat cannot listen, 0 once stopped.
int Run(const Options& options);

}  // namespace quellith::scheduler_app
