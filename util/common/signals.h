// The interrupt waiter: turns the first interrupt into a cancel call.
#pragma once

#include <chrono>
#include <csignal>
#include <functional>
#include <initializer_list>

#include "util/result/result.h"

namespace quellith::util {

// From now on the given signals (by default the interrupt, SIGINT) no
// longer end the process. A thread of its own waits for the first of them,
// logs "Received an interrupt signal. Canceling all operations..." and
// calls `cancel` once; later ones are absorbed. Works whatever threads
// exist already. Once the process has begun to exit (main returned or
// exit was called) no signal is acted on any more, and exit waits for a
// `cancel` that is under way. Meant to be called once, during start-up.
// The first signal also marks the process as stopping (below) before
// `cancel` runs. Fails with "set up signal handler failed, <cause>" when
// the pipe, a signal's action or the waiting thread cannot be had; the
// program's start-up then ends, since it could not be stopped in order.
[[nodiscard]] Outcome SetupSignalHandler(std::function<void()> cancel,
                                         std::initializer_list<int> signals = {SIGINT});

// Marks the process as stopping and wakes every SleepUnlessStopping; the
// signal handler calls it, and so may a program that ends on its own.
void RequestProcessStop();

// True once the process is stopping.
bool ProcessStopping();

// Waits `duration` (nothing when it is zero or negative) or until the
// process is stopping, whichever comes first; true when it is stopping.
bool SleepUnlessStopping(std::chrono::milliseconds duration);

}  // namespace quellith::util
