// How long one call takes, as the benchmarks' summaries measure it.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>

namespace quellith::bench {

// Milliseconds per call of `fn`, over at least 0.3 s and 3 calls.
template <class F>
double MillisPerCall(F&& fn) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  int calls = 0;
  do {
    benchmark::DoNotOptimize(fn());
    ++calls;
  } while (calls < 3 || Clock::now() - start < std::chrono::milliseconds(300));
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / calls;
}

}  // namespace quellith::bench
