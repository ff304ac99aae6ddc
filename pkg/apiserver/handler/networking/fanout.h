// Fan-outs of one request: a group of workers, joined before the call
// returns, that never exceeds a fixed number of threads however many items
// a request names.
#pragma once

#include <cstddef>
#include <functional>

namespace quellith::networkingapi {

inline constexpr size_t kMaxFanOutWorkers = 256;

// Runs work(i) for every i in [0, count) on at most `max_workers` threads
// and returns once every item has been worked. Items run in parallel and
// finish in any order; work must not throw.
void FanOut(size_t count, const std::function<void(size_t)>& work,
            size_t max_workers = kMaxFanOutWorkers);

}  // namespace quellith::networkingapi
