#include "cmd/apiserver/app/router/common/retry.h"

#include <bit>
#include <random>
#include <thread>

#include "util/log/log.h"

namespace quellith::router::common {

std::chrono::nanoseconds BackOff(std::chrono::nanoseconds base, unsigned n,
                                 std::chrono::nanoseconds jitter) {
  const int64_t base_ns = base.count() <= 0 ? 1 : base.count();
  // Doubling stops at 62 minus the whole part of log2(base): the delay then
  // stays within an int64 of nanoseconds.
  const unsigned max_doublings =
      62u - static_cast<unsigned>(std::bit_width(static_cast<uint64_t>(base_ns)) - 1);
  const unsigned doublings = n < max_doublings ? n : max_doublings;
  const int64_t delay = base_ns << doublings;
  const int64_t extra = jitter.count() < 0 ? 0 : jitter.count();
  return std::chrono::nanoseconds(delay > INT64_MAX - extra ? INT64_MAX : delay + extra);
}

Result<void> RetryWithErr(
    const Task& task, unsigned attempts, std::chrono::nanoseconds base_delay, const Sleeper& sleep,
    std::optional<std::chrono::nanoseconds> longest_wait) {
  std::random_device seed;
  std::mt19937_64 random(seed());
  std::uniform_int_distribution<int64_t> jitter(0, 100'000'000 - 1);
  Result<void> last;
  for (unsigned attempt = 0; attempt < attempts; ++attempt) {
    last = task();
    if (last) {
      if (log::V(5)) log::Info("所有尝试均已完成, 执行任务成功。");
      return last;
    }
    if (!last.error().Is(ErrorKind::kRetry)) break;
    log::Error("The {}th retry handle task failed, {}", attempt + 1, last.error().text());
    if (attempt + 1 < attempts) {
      auto wait = BackOff(base_delay, attempt, std::chrono::nanoseconds(jitter(random)));
      if (longest_wait && wait > *longest_wait) wait = *longest_wait;
      if (sleep) {
        sleep(wait);
      } else {
        std::this_thread::sleep_for(wait);
      }
    }
  }
  if (!last) log::Error("Retry handle task failed, {}", last.error().text());
  return last;
}

}  // namespace quellith::router::common
