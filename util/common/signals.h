// The interrupt waiter: turns the first interrupt into a cancel call.
#pragma once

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
// The first signal requests the process's stop (util/stop/stop.h: its
// sleeps wake and its calls in flight are cancelled) before `cancel` runs. Fails with "set up
// signal handler failed, <cause>" when the pipe, a signal's action or the waiting thread cannot be
// had; the program's start-up then ends, since it could not be stopped in order.
[[nodiscard]] Outcome SetupSignalHandler(std::function<void()> cancel,
                                         std::initializer_list<int> signals = {SIGINT});

}  // namespace quellith::util
