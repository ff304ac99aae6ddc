#include "util/common/periodic.h"

#include <algorithm>

#include "util/stop/stop.h"

namespace quellith::util {

void RunPeriodically(std::chrono::milliseconds interval, const Cycle& cycle,
                     const std::function<bool()>& stop, Sleeper sleep) {
  if (!sleep) sleep = [](std::chrono::milliseconds d) { stop::SleepUnlessStopping(d); };
  const auto wait = std::max(interval, std::chrono::milliseconds(0));
  const auto wait_after_failure = std::max(wait, kFailedCyclePause);
  while (!stop()) {
    const bool succeeded = cycle();
    if (stop()) return;
    sleep(succeeded ? wait : wait_after_failure);
  }
}

}  // namespace quellith::util
