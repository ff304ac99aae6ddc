#include "pkg/scheduler/cache/sched_failed_queue.h"

#include <limits>

#include "util/log/log.h"

namespace quellith::scheduler::cache {
namespace {

int64_t UnixSeconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// a × b, held at the nearest 64-bit limit instead of wrapping.
int64_t SaturatingMul(int64_t a, int64_t b) {
  int64_t out = 0;
  if (!__builtin_mul_overflow(a, b, &out)) return out;
  return ((a < 0) != (b < 0)) ? std::numeric_limits<int64_t>::min()
                              : std::numeric_limits<int64_t>::max();
}

int64_t SaturatingSub(int64_t a, int64_t b) {
  int64_t out = 0;
  if (!__builtin_sub_overflow(a, b, &out)) return out;
  return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

int64_t SaturatingInc(int64_t a) { return a == std::numeric_limits<int64_t>::max() ? a : a + 1; }

}  // namespace

SchedFailedQueue::SchedFailedQueue(Clock now) : now_(std::move(now)) {
  if (!now_) now_ = [] { return std::chrono::system_clock::now(); };
}

int64_t SchedFailedQueue::DelayLocked(const std::string& job) const {
  auto it = DelayMap.find(job);
  const int64_t stops = it == DelayMap.end() ? 0 : it->second;
  return SaturatingMul(ResetDuration, SaturatingInc(stops));
}

int64_t SchedFailedQueue::ElapsedLocked(const jobSchedFailedInfo& info) const {
  if (!info.StopTime) return 0;
  return SaturatingSub(UnixSeconds(now_()), UnixSeconds(*info.StopTime));
}

int64_t SchedFailedQueue::Delay(const std::string& job) const {
  std::lock_guard lock(mux);
  return DelayLocked(job);
}

int64_t SchedFailedQueue::Elapsed(const std::string& job) const {
  std::lock_guard lock(mux);
  auto it = Queue.find(job);
  return it == Queue.end() ? 0 : ElapsedLocked(it->second);
}

void SchedFailedQueue::Add(const std::string& job) {
  std::lock_guard lock(mux);
  jobSchedFailedInfo info;
  if (auto it = Queue.find(job); it != Queue.end()) info = it->second;
  info.FailedNum = SaturatingInc(info.FailedNum);
  if (info.FailedNum == StopScheduleMaxNum) {
    log::Info(
        "job={} schedule arrvired the max failednum={}, it will stop schedule, and after {} "
        "seconds it will reschedule.",
        job, StopScheduleMaxNum, DelayLocked(job));
    info.StopTime = now_();
  }
  if (log::V(5)) log::Info("job={} join scheduleFailed queue nums={}.", job, info.FailedNum);
  Queue[job] = info;
}

void SchedFailedQueue::Reset(const std::string& job) {
  std::lock_guard lock(mux);
  auto it = Queue.find(job);
  if (it == Queue.end() || it->second.FailedNum < StopScheduleMaxNum || !it->second.StopTime) {
    return;
  }
  if (ElapsedLocked(it->second) < DelayLocked(job)) return;
  Queue.erase(it);
  auto& stops = DelayMap[job];
  stops = SaturatingInc(stops);
}

bool SchedFailedQueue::CanScheduling(const std::string& job) {
  std::lock_guard lock(mux);
  auto it = Queue.find(job);
  if (it == Queue.end()) return true;
  if (it->second.StopTime) {
    const int64_t elapsed = ElapsedLocked(it->second);
    const int64_t delay = DelayLocked(job);
    if (log::V(5)) {
      log::Info(
          "job wait for reset schedule queue info: job={}, stopDuration={}, delayTime={} "
          "seconds.",
          job, elapsed, delay);
    }
    if (elapsed <= delay) return false;
    log::Info("job={} reset from schedule failed queue, it will reschedule.", job);
    return true;
  }
  auto stops = DelayMap.find(job);
  return stops == DelayMap.end() || stops->second == 0;
}

void SchedFailedQueue::Delete(const std::string& job) {
  std::lock_guard lock(mux);
  Queue.erase(job);
  DelayMap.erase(job);
}

Option WithResetDuration(int64_t seconds) {
  return [seconds](SchedFailedQueue& queue) { queue.ResetDuration = seconds; };
}

std::unique_ptr<SchedFailedQueue> NewSchedFailedQueue(const std::vector<Option>& options,
                                                      Clock now) {
  auto queue = std::make_unique<SchedFailedQueue>(std::move(now));
  for (const auto& option : options) option(*queue);
  if (queue->StopScheduleMaxNum == 0) queue->StopScheduleMaxNum = kDefaultStopScheduleMaxNum;
  if (queue->ResetDuration == 0) queue->ResetDuration = kDefaultResetDuration;
  return queue;
}

}  // namespace quellith::scheduler::cache
