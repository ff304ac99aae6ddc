// The interrupt waiter: turns the first interrupt into a cancel call.
#pragma once

#include <csignal>
#include <functional>
#include <initializer_list>

namespace quellith::util {

// From now on the given signals (by default the interrupt, SIGINT) no
// longer end the process. A thread of its own waits for the first of them,
// logs "Received an interrupt signal. Canceling all operations..." and
// calls `cancel` once; later ones are absorbed. Works whatever threads
// exist already. Meant to be called once, during start-up.
void SetupSignalHandler(std::function<void()> cancel,
                        std::initializer_list<int> signals = {SIGINT});

}  // namespace quellith::util
