// The loop every daemon runs its cycle in.
#pragma once

#include <chrono>
#include <functional>

namespace quellith::util {

// Waits the given time; a test injects one that records instead.
using Sleeper = std::function<void(std::chrono::milliseconds)>;

// Calls cycle() at once, then again `interval` after each call has
// returned (never overlapping, no jitter), until stop() answers true
// (checked before each call and after each sleep, and after each call so
// that a stop asked for during a cycle waits no interval). A negative interval
// waits nothing, like 0. `sleep` defaults to a real sleep that wakes early
// when the process is asked to stop (the program's signal handling, see
// signals.h).
void RunPeriodically(std::chrono::milliseconds interval, const std::function<void()>& cycle,
                     const std::function<bool()>& stop, Sleeper sleep = {});

}  // namespace quellith::util
