#include "util/common/periodic.h"

#include <algorithm>

#include "util/common/signals.h"

namespace quellith::util {

void RunPeriodically(std::chrono::milliseconds interval, const std::function<void()>& cycle,
                     const std::function<bool()>& stop, Sleeper sleep) {
  if (!sleep) sleep = [](std::chrono::milliseconds d) { SleepUnlessStopping(d); };
  const auto wait = std::max(interval, std::chrono::milliseconds(0));
  while (!stop()) {
    cycle();
    if (stop()) return;
    sleep(wait);
  }
}

}  // namespace quellith::util
