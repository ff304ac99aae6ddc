#include "pkg/manager/auto_clean.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "pkg/api/v1/datetime.h"
#include "pkg/manager/garbage_test_bed.h"
#include "util/log/log_capture.h"

namespace quellith::manager {
namespace {

using ::testing::ElementsAre;
using testing::GarbageWorld;
using ::testing::HasSubstr;

// 2024-05-01T02:20:30Z plus `nanos`.
SysNanos At(int64_t nanos) {
  return SysNanos(std::chrono::seconds(1714530030) + std::chrono::nanoseconds(nanos));
}

Clock FixedClock(SysNanos now, LocalZone zone, std::vector<SysNanos>* asked = nullptr) {
  return Clock{.now = [now] { return now; },
               .zone =
                   [zone, asked](SysNanos instant) {
                     if (asked) asked->push_back(instant);
                     return zone;
                   }};
}

TEST(AutoClean, CutOffTexts) {
  struct Case {
    const char* name;
    int64_t nanos;
    LocalZone zone;
    const char* text;
  };
  const Case cases[] = {
      {"whole second", 0, {8 * 3600, "CST"}, "2024-05-01 10:20:30 +0800 CST"},
      {"half a second", 500'000'000, {8 * 3600, "CST"}, "2024-05-01 10:20:30.5 +0800 CST"},
      {"nine digits", 123'456'789, {8 * 3600, "CST"}, "2024-05-01 10:20:30.123456789 +0800 CST"},
      {"UTC", 0, {0, "UTC"}, "2024-05-01 02:20:30 +0000 UTC"},
      {"a zone without abbreviation, west of UTC",
       40'000,
       {-(3 * 3600 + 1800), ""},
       "2024-04-30 22:50:30.00004 -0330 -0330"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No interval: the clock's own time.
    EXPECT_EQ(autoCleanCutOff(FixedClock(At(c.nanos), c.zone), std::chrono::seconds(0)), c.text);
    // The API server reads every such text back as the same instant.
    auto parsed = v1::Time::Parse(c.text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(parsed->UnixNanos(), At(c.nanos).time_since_epoch().count());
  }
}

// Intervals across the points where now less the interval wraps: the
// product in nanoseconds (106,752 days) and the difference (about 126,600
// days from 2024). The cut-off never moves into the future; beyond what
// the clock holds it stays at the earliest cut-off, older than any job.
TEST(AutoClean, LongIntervalsNeverWrapTheCutOffIntoTheFuture) {
  using std::chrono::days;
  struct Case {
    std::chrono::seconds interval;
    const char* text;
  };
  const Case cases[] = {
      {days(1), "2024-04-30 02:20:30 +0000 UTC"},
      {days(36500), "1924-05-26 02:20:30 +0000 UTC"},
      {days(106751), "1732-01-22 02:20:30 +0000 UTC"},
      {days(106752), "1732-01-21 02:20:30 +0000 UTC"},
      {days(118459), "1700-01-01 02:20:30 +0000 UTC"},
      {days(118460), "1700-01-01 00:00:00 +0000 UTC"},
      {days(127000), "1700-01-01 00:00:00 +0000 UTC"},
      {days(150000), "1700-01-01 00:00:00 +0000 UTC"},
      {days(200000), "1700-01-01 00:00:00 +0000 UTC"},
      {days(213504), "1700-01-01 00:00:00 +0000 UTC"},
      {std::chrono::seconds(std::numeric_limits<int64_t>::max()), "1700-01-01 00:00:00 +0000 UTC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.interval.count());
    const std::string text = autoCleanCutOff(FixedClock(At(0), {0, "UTC"}), c.interval);
    EXPECT_EQ(text, c.text);
    auto parsed = v1::Time::Parse(text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_LT(parsed->UnixNanos(), At(0).time_since_epoch().count());
  }
  // Far zones keep the earliest cut-off's text whole.
  EXPECT_EQ(autoCleanCutOff(FixedClock(At(0), {-12 * 3600, ""}), days(200000)),
            "1699-12-31 12:00:00 -1200 -1200");
  EXPECT_EQ(autoCleanCutOff(FixedClock(At(0), {14 * 3600, ""}), days(200000)),
            "1700-01-01 14:00:00 +1400 +1400");
}

// An interval of 24 hours names the local time of exactly 24 hours
// earlier, in the zone of that earlier instant, and is what the leader's
// pass sends.
TEST(AutoClean, TheLeaderSendsTheCutOffOfItsInterval) {
  GarbageWorld world(195, 1);
  world.SetMembers({1});
  std::vector<SysNanos> asked;
  world.standIns.clock = FixedClock(At(0), {2 * 3600, "CEST"}, &asked);
  log::LogCapture logs;
  world.RunPass(std::chrono::hours(24));
  while (world.slot->Busy()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_THAT(asked, ElementsAre(At(0) - std::chrono::hours(24)));
  EXPECT_THAT(
      world.Server(1).Bodies("jobs", "delete"),
      ElementsAre(R"({"before_created_at":"2024-04-30 04:20:30 +0200 CEST","sync":"true"})"));
  EXPECT_THAT(logs.Text(),
              HasSubstr("Garbage manager auto clean jobs which created by user successfully."));
  world.ExpectOwnTokens();
}

TEST(AutoClean, OnlyTheLeaderWithAPositiveIntervalCleans) {
  struct Case {
    const char* name;
    std::vector<int> members;
    std::chrono::seconds interval;
  };
  const Case cases[] = {
      {"interval zero", {1}, std::chrono::seconds(0)},
      {"negative interval", {1}, std::chrono::seconds(-5)},
      {"not the leader", {2, 1}, std::chrono::hours(1)},
  };
  int block = 196;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GarbageWorld world(block++, 2);
    world.SetMembers(c.members);
    world.RunPass(c.interval);
    EXPECT_FALSE(world.slot->Busy());
    EXPECT_TRUE(world.Server(1).Bodies("jobs", "delete").empty());
  }
}

// A pass that finds the previous clean-up still running starts none; once
// it has ended, the next pass starts one again.
TEST(AutoClean, AtMostOneRunsAtATime) {
  GarbageWorld world(199, 1);
  world.SetMembers({1});
  auto& own = world.Server(1);
  own.Hold("jobs", "delete");
  log::LogCapture logs;
  world.RunPass(std::chrono::hours(1));
  own.WaitForHeld();
  world.RunPass(std::chrono::hours(1));
  EXPECT_THAT(logs.Text(), HasSubstr("garbage-manager auto clean jobs is still running"));
  own.Release();
  while (world.slot->Busy()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(own.Bodies("jobs", "delete").size(), 1u);
  world.RunPass(std::chrono::hours(1));
  while (world.slot->Busy()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(own.Bodies("jobs", "delete").size(), 2u);
}

TEST(AutoClean, AFailedCleanUpIsLogged) {
  GarbageWorld world(189, 1);
  world.SetMembers({1});
  world.Server(1).Fail("jobs", "delete", "boom");
  log::LogCapture logs;
  world.RunPass(std::chrono::hours(1));
  while (world.slot->Busy()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_THAT(logs.Text(), HasSubstr("garbage-manager auto clean jobs failed, delete jobs resource "
                                     "by api failed, get data from http failed, parse response "
                                     "error boom."));
}

}  // namespace
}  // namespace quellith::manager
