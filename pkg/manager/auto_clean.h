// The automatic clean-up of old jobs that the leader's garbage pass starts:
// its cut-off text, the clock it reads, and the slot that lets at most one
// clean-up run at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "pkg/clientset/resource_client.h"
#include "util/result/result.h"

namespace quellith::manager {

using SysNanos = std::chrono::sys_time<std::chrono::nanoseconds>;

// The local zone at an instant: its offset east of UTC and its
// abbreviation ("" when the zone has none).
struct LocalZone {
  int offset_seconds = 0;
  std::string abbreviation;
};

// Where the clean-up reads the time: the current instant, and the local
// zone at any instant. An empty member is the system's (the real-time
// clock, localtime_r).
struct Clock {
  std::function<SysNanos()> now;
  std::function<LocalZone(SysNanos instant)> zone;
};

// "YYYY-MM-DD HH:MM:SS[.fraction] +hhmm ABBR": the instant as local date
// and time in `zone`, the fraction with up to nine digits and its trailing
// zeros dropped (no point for a whole second), the offset as a sign and four
// digits, then the abbreviation, or the offset once more when the zone has
// none. For instance "2024-05-01 10:20:30.5 +0800 CST".
std::string CutOffText(SysNanos instant, const LocalZone& zone);

// The earliest cut-off: 1700-01-01T00:00:00Z, older than any record. The
// nanosecond clock begins in 1677; this leaves room for any zone's offset
// and the day arithmetic of CutOffText.
inline constexpr SysNanos kEarliestCutOff{std::chrono::sys_days(std::chrono::year(1700) /
                                                                 std::chrono::January / 1)};

// The cut-off of a clean-up: the clock's current instant less `interval`,
// written in the local zone of that earlier instant; never earlier than
// kEarliestCutOff, however long the interval (a longer one is never
// wrapped into the future).
std::string autoCleanCutOff(const Clock& clock, std::chrono::seconds interval);

// One clean-up request: POST resources/jobs/delete through `jobs` (a
// client of the own server's jobs with the own token) with {"sync":
// "true", "before_created_at": cut-off}, which soft-deletes every job
// created before the cut-off. Logs "Garbage manager auto clean jobs which
// created by user successfully." on success; fails with the request's
// error.
Outcome autoCleanJobs(const clientset::ResourceClient& jobs, const std::string& cutOff);

// At most one clean-up at a time, across the cycles of a process: shared by
// the manager and every clean-up it starts.
class AutoCleanSlot {
 public:
  // A claim on the slot; the slot is free again once the last copy of the
  // claim is gone.
  using Claim = std::shared_ptr<void>;
  // A claim, or none when a clean-up still holds the slot.
  static Claim TryClaim(const std::shared_ptr<AutoCleanSlot>& slot);
  bool Busy() const { return busy_.load(); }

 private:
  std::atomic<bool> busy_{false};
};

}  // namespace quellith::manager
