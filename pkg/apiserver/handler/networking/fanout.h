// Fan-outs of one request: its items run on the program's one executor,
// joined before the call returns, so a request never adds threads however
// many items it names.
#pragma once

#include <cstddef>
#include <functional>

namespace quellith::executor {
class Executor;
}

namespace quellith::networkingapi {

// At most this many items of one fan-out run at once.
inline constexpr size_t kMaxFanOutWorkers = 256;

// Runs work(i) for every i in [0, count) and returns once every item has
// been worked: on `pool` (at most kMaxFanOutWorkers at once, the calling
// thread among them), or one after another on the calling thread when
// there is no pool. Items run in parallel and finish in any order; work
// must not throw.
void FanOut(executor::Executor* pool, size_t count, const std::function<void(size_t)>& work);

}  // namespace quellith::networkingapi
