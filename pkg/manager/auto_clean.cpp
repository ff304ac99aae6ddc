#include "pkg/manager/auto_clean.h"

#include <time.h>

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "pkg/manager/garbage_body.h"
#include "util/common/saturating_time.h"
#include "util/log/log.h"

namespace quellith::manager {
namespace {

using std::chrono::days;
using std::chrono::nanoseconds;
using std::chrono::seconds;

SysNanos SystemNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return SysNanos(seconds(now.tv_sec) + nanoseconds(now.tv_nsec));
}

LocalZone SystemZone(SysNanos instant) {
  const time_t whole =
      static_cast<time_t>(std::chrono::floor<seconds>(instant).time_since_epoch().count());
  tm local{};
  if (localtime_r(&whole, &local) == nullptr) return {};
  return {static_cast<int>(local.tm_gmtoff), local.tm_zone ? local.tm_zone : ""};
}

// "+hhmm" or "-hhmm".
std::string OffsetText(int offset_seconds) {
  const int minutes = std::abs(offset_seconds) / 60;
  return fmt::format("{}{:02}{:02}", offset_seconds < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

// ".f" with up to nine digits, trailing zeros dropped; "" for none.
std::string FractionText(int64_t nanos) {
  if (nanos == 0) return "";
  std::string digits = fmt::format("{:09}", nanos);
  while (digits.back() == '0') digits.pop_back();
  return "." + digits;
}

}  // namespace

std::string CutOffText(SysNanos instant, const LocalZone& zone) {
  const SysNanos local = instant + seconds(zone.offset_seconds);
  const auto day = std::chrono::floor<days>(local);
  const std::chrono::year_month_day date(day);
  const std::chrono::hh_mm_ss clock(std::chrono::floor<nanoseconds>(local - day));
  const std::string offset = OffsetText(zone.offset_seconds);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}{} {} {}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     clock.hours().count(), clock.minutes().count(), clock.seconds().count(),
                     FractionText(clock.subseconds().count()), offset,
                     zone.abbreviation.empty() ? offset : zone.abbreviation);
}

std::string autoCleanCutOff(const Clock& clock, std::chrono::seconds interval) {
  const SysNanos now = clock.now ? clock.now() : SystemNow();
  // Held at the earliest cut-off rather than wrapped: computed the plain
  // way, an interval of some 106,752 days or more wraps into the future
  // and every job would count as old.
  const SysNanos cutOff = std::max(util::SaturatingSub(now, interval), kEarliestCutOff);
  return CutOffText(cutOff, clock.zone ? clock.zone(cutOff) : SystemZone(cutOff));
}

Outcome autoCleanJobs(const clientset::ResourceClient& jobs, const std::string& cutOff) {
  const std::string body = DeleteBody({{"sync", "true"}, {"before_created_at", cutOff}});
  if (auto deleted = jobs.Delete(body); !deleted) return deleted;
  log::Info("Garbage manager auto clean jobs which created by user successfully.");
  return {};
}

AutoCleanSlot::Claim AutoCleanSlot::TryClaim(const std::shared_ptr<AutoCleanSlot>& slot) {
  bool expected = false;
  if (!slot || !slot->busy_.compare_exchange_strong(expected, true)) return nullptr;
  // The claim's deleter keeps the slot alive and frees it once the last
  // copy of the claim has gone.
  return std::shared_ptr<AutoCleanSlot>(slot.get(),
                                        [slot](AutoCleanSlot* held) { held->busy_.store(false); });
}

}  // namespace quellith::manager
