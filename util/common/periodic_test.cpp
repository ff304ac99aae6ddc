#include "util/common/periodic.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "util/common/signals.h"

namespace quellith::util {
namespace {

using std::chrono::milliseconds;

TEST(RunPeriodically, CallsAtOnceThenWaitsTheIntervalAfterEachCall) {
  struct Case {
    milliseconds interval;
    std::string wait;
  };
  for (const Case& c : {Case{milliseconds(30000), "30000"}, Case{milliseconds(0), "0"},
                        Case{milliseconds(-5), "0"}}) {
    std::vector<std::string> events;
    int calls = 0;
    RunPeriodically(
        c.interval,
        [&] {
          events.push_back("call start");
          ++calls;
          events.push_back("call end");
        },
        [&] { return calls == 3; },
        [&](milliseconds d) { events.push_back("sleep " + std::to_string(d.count())); });
    const std::vector<std::string> expected{"call start", "call end", "sleep " + c.wait,
                                            "call start", "call end", "sleep " + c.wait,
                                            "call start", "call end"};
    EXPECT_EQ(events, expected) << c.wait;
  }
}

TEST(RunPeriodically, AStoppedRunnerCallsNothing) {
  int calls = 0;
  RunPeriodically(
      milliseconds(1), [&] { ++calls; }, [] { return true; }, [](milliseconds) {});
  EXPECT_EQ(calls, 0);
}

TEST(RunPeriodically, TheRealSleepWakesWhenTheProcessStops) {
  auto cycles = std::async(std::launch::async, [] {
    int calls = 0;
    RunPeriodically(
        std::chrono::hours(1), [&] { ++calls; }, [] { return ProcessStopping(); });
    return calls;
  });
  RequestProcessStop();
  const int calls = cycles.get();
  EXPECT_LE(calls, 1);
  EXPECT_TRUE(SleepUnlessStopping(std::chrono::hours(1)));
}

}  // namespace
}  // namespace quellith::util
