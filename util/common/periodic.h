// The loop every daemon runs its cycle in.
#pragma once

#include <chrono>
#include <functional>

namespace quellith::util {

// Waits the given time; a test injects one that records instead.
using Sleeper = std::function<void(std::chrono::milliseconds)>;

// One cycle; true when it ran to its end, false when it failed (a peer or
// the node's own API server did not answer, say).
using Cycle = std::function<bool()>;

// The least wait after a failed cycle. A failure usually comes back at
// once (the node's API server is down), and an interval of 0 would turn
// that into a loop that burns a core and floods the log.
inline constexpr std::chrono::milliseconds kFailedCyclePause{1000};

// Calls cycle() at once, then again `interval` after each call has
// returned (never overlapping, no jitter), until stop() answers true
// (checked before each call and after each sleep, and after each call so
// that a stop asked for during a cycle waits no interval). A negative interval
// waits nothing, like 0; after a failed cycle the wait is at least
// kFailedCyclePause. `sleep` defaults to a real sleep that wakes early
// when the process is asked to stop (util/stop/stop.h).
void RunPeriodically(std::chrono::milliseconds interval, const Cycle& cycle,
                     const std::function<bool()>& stop, Sleeper sleep = {});

}  // namespace quellith::util
