#include "util/common/periodic.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "util/stop/stop.h"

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
          return true;
        },
        [&] { return calls == 3; },
        [&](milliseconds d) { events.push_back("sleep " + std::to_string(d.count())); });
    const std::vector<std::string> expected{"call start", "call end", "sleep " + c.wait,
                                            "call start", "call end", "sleep " + c.wait,
                                            "call start", "call end"};
    EXPECT_EQ(events, expected) << c.wait;
  }
}

// A cycle that fails (the node's API server is down) comes back at once;
// however small the interval, the next one waits at least the pause, and a
// cycle that succeeds again waits only its interval.
TEST(RunPeriodically, AFailedCycleWaitsAtLeastThePause) {
  struct Case {
    milliseconds interval;
    std::vector<bool> outcomes;  // of the calls in order
    std::vector<int64_t> waits;  // after each call but the last
  };
  const int64_t pause = kFailedCyclePause.count();
  const Case cases[] = {
      {milliseconds(0), {false, false, true, true}, {pause, pause, 0}},
      {milliseconds(-5), {false, true, false}, {pause, 0}},
      {milliseconds(200), {true, false, true}, {200, pause}},
      {kFailedCyclePause * 30, {false, true, false}, {pause * 30, pause * 30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.interval.count());
    std::vector<int64_t> waits;
    size_t calls = 0;
    RunPeriodically(
        c.interval, [&] { return c.outcomes[calls++]; },
        [&] { return calls == c.outcomes.size(); },
        [&](milliseconds d) { waits.push_back(d.count()); });
    EXPECT_EQ(waits, c.waits);
  }
}

TEST(RunPeriodically, AStoppedRunnerCallsNothing) {
  int calls = 0;
  RunPeriodically(
      milliseconds(1), [&] { return ++calls > 0; }, [] { return true; }, [](milliseconds) {});
  EXPECT_EQ(calls, 0);
}

TEST(RunPeriodically, TheRealSleepWakesWhenTheProcessStops) {
  auto cycles = std::async(std::launch::async, [] {
    int calls = 0;
    RunPeriodically(
        std::chrono::hours(1), [&] { return ++calls > 0; }, [] { return stop::ProcessStopping(); });
    return calls;
  });
  // The longest wait a millisecond count holds still waits for the stop:
  // added to the clock's nanoseconds as is, it would wrap and end at once.
  auto longest = std::async(std::launch::async, [] {
    return stop::SleepUnlessStopping(std::chrono::milliseconds::max());
  });
  EXPECT_EQ(longest.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  stop::RequestProcessStop();
  EXPECT_TRUE(longest.get());
  const int calls = cycles.get();
  EXPECT_LE(calls, 1);
  EXPECT_TRUE(stop::SleepUnlessStopping(std::chrono::hours(1)));
}

}  // namespace
}  // namespace quellith::util
