#include "pkg/apiserver/handler/networking/fanout.h"

#include "util/executor/executor.h"

namespace quellith::networkingapi {

void FanOut(executor::Executor* pool, size_t count, const std::function<void(size_t)>& work) {
  executor::ForEachOn(pool, count, work, kMaxFanOutWorkers);
}

}  // namespace quellith::networkingapi
