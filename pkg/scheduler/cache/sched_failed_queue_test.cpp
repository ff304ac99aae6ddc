#include "pkg/scheduler/cache/sched_failed_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace quellith::scheduler::cache {
namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;

enum class Op { kAdd, kReset, kCan, kDelete };

// One call at a time on the fake clock (ms since an epoch-aligned start),
// and the state of the job afterwards: its failure count (-1: not in
// Queue), its stop time (-1: none) and its delay count (DelayMap).
struct Step {
  int64_t at_ms;
  Op op;
  int64_t failed;
  int64_t stop_ms;
  int64_t stops;
  bool can = false;  // kCan only: the expected answer
};

Step Add(int64_t at_ms, int64_t failed, int64_t stop_ms, int64_t stops = 0) {
  return {at_ms, Op::kAdd, failed, stop_ms, stops};
}
Step Reset(int64_t at_ms, int64_t failed, int64_t stop_ms, int64_t stops) {
  return {at_ms, Op::kReset, failed, stop_ms, stops};
}
Step Can(int64_t at_ms, bool can, int64_t failed, int64_t stop_ms, int64_t stops = 0) {
  return {at_ms, Op::kCan, failed, stop_ms, stops, can};
}
Step Delete(int64_t at_ms) { return {at_ms, Op::kDelete, -1, -1, 0}; }

struct Case {
  std::string name;
  std::vector<Option> options;
  std::vector<Step> steps;
};

constexpr int64_t kS = 1000;  // one second in ms
// A start that is not on a whole second, so elapsed times show the
// truncation of both ends to the second.
constexpr int64_t kT0 = 1'700'000'000'000 + 900;

TEST(SchedFailedQueue, StateMachine) {
  const std::vector<Case> cases = {
      {"three failures stop; released after 60 s, then after 120 s",
       {},
       {Add(kT0, 1, -1), Can(kT0, true, 1, -1), Add(kT0, 2, -1), Can(kT0, true, 2, -1),
        Add(kT0, 3, kT0), Can(kT0, false, 3, kT0),
        // 59.05 s later the truncated elapsed time is 59: not yet.
        Reset(kT0 + 59 * kS + 50, 3, kT0, 0), Reset(kT0 + 59 * kS + 99, 3, kT0, 0),
        // 59.2 s of real time, but 60 whole seconds apart: released.
        Reset(kT0 + 59 * kS + 200, -1, -1, 1), Can(kT0 + 60 * kS, true, -1, -1, 1),
        // the released job fails again: not pickable until its next stop ends
        Add(kT0 + 61 * kS, 1, -1, 1), Can(kT0 + 61 * kS, false, 1, -1, 1),
        Add(kT0 + 61 * kS, 2, -1, 1), Add(kT0 + 62 * kS, 3, kT0 + 62 * kS, 1),
        Reset(kT0 + 181 * kS, 3, kT0 + 62 * kS, 1), Can(kT0 + 181 * kS, false, 3, kT0 + 62 * kS, 1),
        Reset(kT0 + 182 * kS, -1, -1, 2), Can(kT0 + 182 * kS, true, -1, -1, 2)}},
      {"at the delay Reset releases; without it CanScheduling needs one second more",
       {},
       {Add(kT0, 1, -1), Add(kT0, 2, -1), Add(kT0, 3, kT0), Can(kT0 + 60 * kS, false, 3, kT0),
        Can(kT0 + 61 * kS, true, 3, kT0), Reset(kT0 + 61 * kS, -1, -1, 1),
        Can(kT0 + 61 * kS, true, -1, -1, 1)}},
      {"Reset at exactly the delay, then CanScheduling",
       {},
       {Add(kT0, 1, -1), Add(kT0, 2, -1), Add(kT0, 3, kT0), Reset(kT0 + 60 * kS, -1, -1, 1),
        Can(kT0 + 60 * kS, true, -1, -1, 1)}},
      {"counts beyond the maximum keep the stop time",
       {},
       {Add(kT0, 1, -1), Add(kT0 + kS, 2, -1), Add(kT0 + 2 * kS, 3, kT0 + 2 * kS),
        Add(kT0 + 3 * kS, 4, kT0 + 2 * kS), Add(kT0 + 4 * kS, 5, kT0 + 2 * kS),
        Add(kT0 + 30 * kS, 6, kT0 + 2 * kS), Can(kT0 + 62 * kS, false, 6, kT0 + 2 * kS),
        Can(kT0 + 63 * kS, true, 6, kT0 + 2 * kS)}},
      {"a reset duration of 0 gives 60",
       {WithResetDuration(0)},
       {Add(kT0, 1, -1), Add(kT0, 2, -1), Add(kT0, 3, kT0), Reset(kT0 + 59 * kS, 3, kT0, 0),
        Reset(kT0 + 60 * kS, -1, -1, 1)}},
      {"a reset duration of 5 sets every delay",
       {WithResetDuration(5)},
       {Add(kT0, 1, -1), Add(kT0, 2, -1), Add(kT0, 3, kT0), Reset(kT0 + 5 * kS, -1, -1, 1),
        Add(kT0 + 5 * kS, 1, -1, 1), Add(kT0 + 5 * kS, 2, -1, 1),
        Add(kT0 + 5 * kS, 3, kT0 + 5 * kS, 1), Reset(kT0 + 14 * kS, 3, kT0 + 5 * kS, 1),
        Reset(kT0 + 15 * kS, -1, -1, 2)}},
      {"a success returns the job to clean",
       {},
       {Add(kT0, 1, -1), Add(kT0, 2, -1), Add(kT0, 3, kT0), Reset(kT0 + 60 * kS, -1, -1, 1),
        Add(kT0 + 60 * kS, 1, -1, 1), Delete(kT0 + 60 * kS), Can(kT0 + 60 * kS, true, -1, -1),
        Add(kT0 + 60 * kS, 1, -1), Can(kT0 + 60 * kS, true, 1, -1)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t now_ms = 0;
    auto queue = NewSchedFailedQueue(
        c.options, [&now_ms] { return system_clock::time_point(milliseconds(now_ms)); });
    const std::string job = "job-a";
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      SCOPED_TRACE("step " + std::to_string(i));
      now_ms = step.at_ms;
      switch (step.op) {
        case Op::kAdd:
          queue->Add(job);
          break;
        case Op::kReset:
          queue->Reset(job);
          break;
        case Op::kDelete:
          queue->Delete(job);
          break;
        case Op::kCan:
          EXPECT_EQ(queue->CanScheduling(job), step.can);
          break;
      }
      auto it = queue->Queue.find(job);
      EXPECT_EQ(it == queue->Queue.end() ? -1 : it->second.FailedNum, step.failed);
      int64_t stop_ms = -1;
      if (it != queue->Queue.end() && it->second.StopTime) {
        stop_ms = std::chrono::duration_cast<milliseconds>(it->second.StopTime->time_since_epoch())
                      .count();
      }
      EXPECT_EQ(stop_ms, step.stop_ms);
      auto stops = queue->DelayMap.find(job);
      EXPECT_EQ(stops == queue->DelayMap.end() ? 0 : stops->second, step.stops);
    }
    // Other jobs never share the job's state.
    EXPECT_TRUE(queue->CanScheduling("job-b"));
  }
}

TEST(SchedFailedQueue, DefaultsAndDelayLimits) {
  auto queue = NewSchedFailedQueue();
  EXPECT_EQ(queue->StopScheduleMaxNum, 3);
  EXPECT_EQ(queue->ResetDuration, 60);
  // A huge base length holds at the limit instead of wrapping negative,
  // which would release a stopped job at once.
  auto huge = NewSchedFailedQueue({WithResetDuration(INT64_MAX / 2 + 1)});
  huge->DelayMap["j"] = 1;
  EXPECT_EQ(huge->Delay("j"), INT64_MAX);
  for (int i = 0; i < 3; ++i) huge->Add("j");
  EXPECT_FALSE(huge->CanScheduling("j"));
}

}  // namespace
}  // namespace quellith::scheduler::cache
