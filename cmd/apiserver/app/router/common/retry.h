// A task retried with exponential back-off while it asks for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>

#include "cmd/apiserver/app/router/common/request_error.h"

namespace quellith::router::common {

using Task = std::function<Result<void>()>;
using Sleeper = std::function<void(std::chrono::nanoseconds)>;

// The wait after attempt `n` (counted from 0): the base delay (at least 1 ns)
// doubled n times, the doublings capped so the result stays below 2^63 ns,
// plus `jitter` (callers pass a random 0 to 100 ms).
std::chrono::nanoseconds BackOff(std::chrono::nanoseconds base, unsigned n,
                                 std::chrono::nanoseconds jitter);

// Runs `task` up to `attempts` times. Success ends the loop at once, as does
// an error other than RetryAgain(); "Retry again." is logged as
// "The <n>th retry handle task failed, <error>" and, while attempts remain,
// followed by a wait (BackOff with a random jitter below 100 ms) through
// `sleep`. With `longest_wait` no single wait exceeds it; without, the waits
// keep doubling. Returns the last error alone, logged as "Retry handle task
// failed, <error>". Zero attempts run nothing and succeed.
Result<void> RetryWithErr(
    const Task& task, unsigned attempts, std::chrono::nanoseconds base_delay,
    const Sleeper& sleep = {}, std::optional<std::chrono::nanoseconds> longest_wait = std::nullopt);

}  // namespace quellith::router::common
