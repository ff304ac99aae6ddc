#include "util/common/saturating_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace quellith::util {
namespace {

using std::chrono::days;
using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using SysNanos = std::chrono::sys_time<nanoseconds>;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(SaturatingDurationCast, ConvertsExactlyUntilTheTargetRunsOut) {
  struct Case {
    seconds in;
    int64_t want_nanos;
  };
  // 9223372036 s is the last whole second a nanosecond count holds.
  const Case cases[] = {
      {seconds(0), 0},
      {seconds(1), 1'000'000'000},
      {seconds(-1), -1'000'000'000},
      {seconds(9'223'372'036), 9'223'372'036'000'000'000},
      {seconds(9'223'372'037), kMax},
      {seconds(-9'223'372'036), -9'223'372'036'000'000'000},
      {seconds(-9'223'372'037), kMin},
      {seconds(kMax), kMax},
      {seconds(kMin), kMin},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SaturatingDurationCast<nanoseconds>(c.in).count(), c.want_nanos) << c.in.count();
  }
  // Toward a coarser unit it truncates toward zero, as duration_cast does.
  EXPECT_EQ(SaturatingDurationCast<seconds>(milliseconds(-1500)).count(), -1);
  EXPECT_EQ(SaturatingDurationCast<seconds>(nanoseconds(kMax)).count(), 9'223'372'036);
}

// Now less an interval, across every point where the plain arithmetic
// wraps: the product in nanoseconds (106,751 days) and the difference
// itself (about 127,500 days from 2026). The result never lies after now
// and never moves forward as the interval grows.
TEST(SaturatingSub, NowLessAnIntervalNeverWrapsIntoTheFuture) {
  const SysNanos now = std::chrono::sys_days(std::chrono::year(2026) / 12 / 17) + hours(17);
  struct Case {
    std::string name;
    seconds interval;
    bool exact;  // the true instant is representable
  };
  const Case cases[] = {
      {"0", seconds(0), true},
      {"1d", days(1), true},
      {"36500d", days(36500), true},
      {"106751d", days(106751), true},
      {"106752d (the nanosecond product overflows)", days(106752), true},
      {"127000d", days(127000), true},
      {"128000d (the difference overflows)", days(128000), false},
      {"150000d", days(150000), false},
      {"200000d", days(200000), false},
      {"213504d", days(213504), false},
      {"largest count of seconds", seconds(kMax), false},
  };
  SysNanos previous = SysNanos::max();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SysNanos cut = SaturatingSub(now, c.interval);
    EXPECT_LE(cut, now);
    EXPECT_LE(cut, previous);
    previous = cut;
    if (c.exact) {
      EXPECT_EQ(std::chrono::floor<seconds>(cut) + c.interval, std::chrono::floor<seconds>(now));
    } else {
      EXPECT_EQ(cut, SysNanos::min());
    }
  }
  // A negative interval moves forward, and holds at the far end.
  EXPECT_EQ(SaturatingSub(now, seconds(-1)), now + seconds(1));
  EXPECT_EQ(SaturatingSub(now, seconds(kMin)), SysNanos::max());
}

TEST(SaturatingAdd, NowPlusAWaitHoldsAtTheLastInstant) {
  using Steady = std::chrono::time_point<std::chrono::steady_clock, nanoseconds>;
  const Steady now{hours(24 * 400)};  // a machine up for 400 days
  EXPECT_EQ(SaturatingAdd(now, milliseconds(1500)), now + milliseconds(1500));
  EXPECT_EQ(SaturatingAdd(now, days(36500)), now + days(36500));
  EXPECT_EQ(SaturatingAdd(now, days(106752)), Steady::max());
  EXPECT_EQ(SaturatingAdd(now, milliseconds(kMax)), Steady::max());
  EXPECT_EQ(SaturatingAdd(now, seconds(kMin)), Steady::min());
  EXPECT_EQ(SaturatingAdd(now, nanoseconds(kMin)), Steady(nanoseconds(kMin)) + hours(24 * 400));
  EXPECT_EQ(SaturatingAdd(Steady::max(), nanoseconds(1)), Steady::max());
}

}  // namespace
}  // namespace quellith::util
