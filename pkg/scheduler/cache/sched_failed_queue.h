// The back-off queue of jobs that failed to be placed: counts each job's
// failures by name and stops a job that keeps failing from being picked for
// a while that grows with every stop. Memory only; lost on restart.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quellith::scheduler::cache {

// The time source of the queue; tests drive it by hand.
using Clock = std::function<std::chrono::system_clock::time_point()>;

inline constexpr int64_t kDefaultStopScheduleMaxNum = 3;
inline constexpr int64_t kDefaultResetDuration = 60;  // seconds

struct jobSchedFailedInfo {
  int64_t FailedNum = 0;                                          // failures counted so far
  std::optional<std::chrono::system_clock::time_point> StopTime;  // when the job was stopped
};

class SchedFailedQueue;
using Option = std::function<void(SchedFailedQueue&)>;

// States of a job name (see the operations):
//   clean → failing (Add) → stopped (the Add reaching StopScheduleMaxNum sets
//   StopTime) → released (Reset once the elapsed time reaches the delay; the
//   delay count rises) → failing again (Add; not pickable until the next
//   stop has run out) → stopped ...; any state → clean (Delete).
// Every operation holds the queue's lock, so any thread may call it.
class SchedFailedQueue {
 public:
  int64_t StopScheduleMaxNum = 0;  // failure count at which a job is stopped
  int64_t ResetDuration = 0;       // base length of a stop, seconds
  std::map<std::string, jobSchedFailedInfo> Queue;
  std::map<std::string, int64_t> DelayMap;  // completed stops per job

  explicit SchedFailedQueue(Clock now);

  // Counts one failure. The failure that brings the count to exactly
  // StopScheduleMaxNum stops the job now; later ones only count.
  void Add(const std::string& job);
  // Ends a completed stop: a stopped job whose elapsed time has reached its
  // delay leaves Queue and its delay count rises by one.
  void Reset(const std::string& job);
  // Whether the job may be picked now: yes when it is not in Queue; a
  // stopped job once its elapsed time exceeds its delay; a counted job that
  // was never stopped only while its delay count is 0.
  bool CanScheduling(const std::string& job);
  // Forgets the job (Queue and DelayMap).
  void Delete(const std::string& job);

  // The delay of a job in seconds: ResetDuration × (delay count + 1),
  // saturating at the signed 64-bit limit.
  int64_t Delay(const std::string& job) const;
  // Whole seconds between the stop and now, each truncated to the second
  // before subtracting; 0 for a job without a stop.
  int64_t Elapsed(const std::string& job) const;

 private:
  int64_t DelayLocked(const std::string& job) const;
  int64_t ElapsedLocked(const jobSchedFailedInfo& info) const;

  Clock now_;
  mutable std::mutex mux;
};

// Sets ResetDuration to `seconds` (0 keeps the default of 60).
Option WithResetDuration(int64_t seconds);

// A queue with the options applied in order, then a StopScheduleMaxNum of 0
// replaced by 3 and a ResetDuration of 0 by 60. `now` defaults to the
// system clock.
std::unique_ptr<SchedFailedQueue> NewSchedFailedQueue(const std::vector<Option>& options = {},
                                                      Clock now = {});

}  // namespace quellith::scheduler::cache
