#include "pkg/api/v1/datetime.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "util/result/result.h"

namespace quellith::v1 {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Expected Unix seconds below were computed independently (Python datetime).
struct TimeParseCase {
  std::string text;
  bool valid;
  int64_t unix_seconds = 0;
  int offset = 0;
  std::string rfc3339 = {};  // expected RFC3339() of the result
};

void CheckParsed(const TimeParseCase& c, const Result<Time>& t, const std::string& error_text) {
  SCOPED_TRACE("text \"" + c.text + "\"");
  if (!c.valid) {
    ASSERT_FALSE(t.has_value()) << "parsed as " << t->RFC3339();
    EXPECT_EQ(t.error(), error_text);
    return;
  }
  ASSERT_TRUE(t.has_value()) << t.error();
  EXPECT_EQ(t->UnixSeconds(), c.unix_seconds);
  EXPECT_EQ(t->offset_seconds(), c.offset);
  EXPECT_EQ(t->RFC3339(), c.rfc3339);
  // The RFC 3339 text reads back as the same instant and offset.
  auto again = Time::ParseRFC3339(t->RFC3339());
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(*again, *t);
  EXPECT_EQ(again->offset_seconds(), t->offset_seconds());
  EXPECT_EQ(again->RFC3339(), t->RFC3339());
}

TEST(TimeTest, ParseRFC3339) {
  const TimeParseCase cases[] = {
      {"2026-12-16T10:24:48Z", true, 1797416688, 0, "2026-12-16T10:24:48Z"},
      {"2026-12-16t10:24:48z", true, 1797416688, 0, "2026-12-16T10:24:48Z"},
      {"2026-12-16T10:24:48.120Z", true, 1797416688, 0, "2026-12-16T10:24:48.12Z"},
      {"2026-12-16T10:24:48.1Z", true, 1797416688, 0, "2026-12-16T10:24:48.1Z"},
      {"2026-12-16T10:24:48.12Z", true, 1797416688, 0, "2026-12-16T10:24:48.12Z"},
      {"2026-12-16T10:24:48.123Z", true, 1797416688, 0, "2026-12-16T10:24:48.123Z"},
      {"2026-12-16T10:24:48.1234Z", true, 1797416688, 0, "2026-12-16T10:24:48.1234Z"},
      {"2026-12-16T10:24:48.12345Z", true, 1797416688, 0, "2026-12-16T10:24:48.12345Z"},
      {"2026-12-16T10:24:48.123456Z", true, 1797416688, 0, "2026-12-16T10:24:48.123456Z"},
      {"2026-12-16T10:24:48.1234567Z", true, 1797416688, 0, "2026-12-16T10:24:48.1234567Z"},
      {"2026-12-16T10:24:48.12345678Z", true, 1797416688, 0, "2026-12-16T10:24:48.12345678Z"},
      {"2026-12-16T10:24:48.123456789Z", true, 1797416688, 0, "2026-12-16T10:24:48.123456789Z"},
      {"2026-12-16T10:24:48.000000001Z", true, 1797416688, 0, "2026-12-16T10:24:48.000000001Z"},
      {"2026-12-16T10:24:48.050Z", true, 1797416688, 0, "2026-12-16T10:24:48.05Z"},
      {"2026-12-16T10:24:48.000Z", true, 1797416688, 0, "2026-12-16T10:24:48Z"},
      {"2026-12-16T10:24:48+08:00", true, 1797387888, 28800, "2026-12-16T10:24:48+08:00"},
      {"2026-12-16T10:24:48.5-05:30", true, 1797436488, -19800, "2026-12-16T10:24:48.5-05:30"},
      {"2026-12-16T10:24:48+00:00", true, 1797416688, 0, "2026-12-16T10:24:48Z"},
      {"2026-12-16T10:24:48-00:00", true, 1797416688, 0, "2026-12-16T10:24:48Z"},
      {"2026-12-16T10:24:48+23:59", true, 1797416688 - 86340, 86340, "2026-12-16T10:24:48+23:59"},
      {"2024-02-29T00:00:00Z", true, 1709164800, 0, "2024-02-29T00:00:00Z"},
      {"2000-02-29T12:00:00Z", true, 951825600, 0, "2000-02-29T12:00:00Z"},
      {"1900-03-01T00:00:00Z", true, -2203891200, 0, "1900-03-01T00:00:00Z"},
      {"1969-12-31T23:59:59.5Z", true, -1, 0, "1969-12-31T23:59:59.5Z"},
      {"0001-01-01T00:00:00Z", true, -62135596800, 0, "0001-01-01T00:00:00Z"},
      {"9999-12-31T23:59:59.999999999Z", true, 253402300799, 0, "9999-12-31T23:59:59.999999999Z"},
      // Calendar and clock ranges.
      {"2023-02-29T00:00:00Z", false},
      {"1900-02-29T00:00:00Z", false},
      {"2026-04-31T00:00:00Z", false},
      {"2026-12-32T00:00:00Z", false},
      {"2026-13-01T00:00:00Z", false},
      {"2026-00-10T00:00:00Z", false},
      {"2026-12-00T00:00:00Z", false},
      {"2026-12-16T24:00:00Z", false},
      {"2026-12-16T23:60:00Z", false},
      {"2026-12-16T23:59:60Z", false},
      {"2026-12-16T10:24:48+24:00", false},
      {"2026-12-16T10:24:48+08:60", false},
      // Years outside 0001..9999, also once the offset is applied.
      {"0000-12-31T00:00:00Z", false},
      {"0001-01-01T00:00:00+01:00", false},
      {"9999-12-31T23:59:59-00:01", false},
      // Shape.
      {"", false},
      {"2026-12-16T10:24:48", false},
      {"2026-12-16 10:24:48Z", false},
      {"2026-12-16T10:24:48+0800", false},
      {"2026-12-16T10:24:48+08", false},
      {"2026-12-16T10:24:48.Z", false},
      {"2026-12-16T10:24:48.1234567891Z", false},
      {"2026-12-16T10:24:48,5Z", false},
      {"2026-12-16T10:24:48ZZ", false},
      {"2026-12-16T10:24:48Z ", false},
      {" 2026-12-16T10:24:48Z", false},
      {"26-12-16T10:24:48Z", false},
      {"2026-1-16T10:24:48Z", false},
      {"2026-12-16T1a:24:48Z", false},
      {"+2026-12-16T10:24:48Z", false},
  };
  for (const auto& c : cases) {
    CheckParsed(c, Time::ParseRFC3339(c.text),
                "parsing time \"" + c.text + "\" as RFC 3339 failed");
    // Parse() accepts everything ParseRFC3339() accepts, with the same result.
    if (c.valid) CheckParsed(c, Time::Parse(c.text), "");
  }
}

TEST(TimeTest, ParseOtherForms) {
  const TimeParseCase cases[] = {
      {"2026-12-16 10:24:48", true, 1797416688, 0, "2026-12-16T10:24:48Z"},
      {"2026-12-16 10:24:48.5", true, 1797416688, 0, "2026-12-16T10:24:48.5Z"},
      {"2026-12-16 10:24:48.123456789", true, 1797416688, 0, "2026-12-16T10:24:48.123456789Z"},
      {"2026-12-16 10:24:48Z", true, 1797416688, 0, "2026-12-16T10:24:48Z"},
      {"2026-12-16 10:24:48 Z", true, 1797416688, 0, "2026-12-16T10:24:48Z"},
      {"2026-12-16 10:24:48 +0800", true, 1797387888, 28800, "2026-12-16T10:24:48+08:00"},
      {"2026-12-16 10:24:48+08:00", true, 1797387888, 28800, "2026-12-16T10:24:48+08:00"},
      {"2026-12-16 10:24:48 +08:00", true, 1797387888, 28800, "2026-12-16T10:24:48+08:00"},
      {"2026-12-16 10:24:48.5-0530", true, 1797436488, -19800, "2026-12-16T10:24:48.5-05:30"},
      // Go's time.String() form.
      {"2006-01-02 15:04:05.999999999 -0700 MST", true, 1136239445, -25200,
       "2006-01-02T15:04:05.999999999-07:00"},
      {"2026-12-16 10:24:48.12 +0000 UTC m=+0.000123456", true, 1797416688, 0,
       "2026-12-16T10:24:48.12Z"},
      {"2026-12-16 10:24:48 +0800 +08 m=-1.5", true, 1797387888, 28800,
       "2026-12-16T10:24:48+08:00"},
      {"2026-12-16 10:24:48 +0800 CST m=+12", true, 1797387888, 28800, "2026-12-16T10:24:48+08:00"},
      {"2024-02-29 00:00:00", true, 1709164800, 0, "2024-02-29T00:00:00Z"},
      {"0001-01-01 00:00:00 +0000 UTC", true, -62135596800, 0, "0001-01-01T00:00:00Z"},
      // Refused.
      {"2023-02-29 00:00:00", false},
      {"2026-12-16 25:00:00", false},
      {"2026-12-16 10:24:48 +2400", false},
      {"9999-12-31 23:59:59 -0100", false},
      {"", false},
      {"yesterday", false},
      {"2026-12-16", false},
      {"2026-12-16 10:24", false},
      {"2026-12-16T10:24:48", false},
      {"16/12/2026 10:24:48", false},
      {"2026-12-16  10:24:48", false},
      {"2026-12-16 10:24:48 ", false},
      {"2026-12-16 10:24:48.1234567891", false},
      {"2026-12-16 10:24:48 MST", false},
      {"2026-12-16 10:24:48+0800 MST", false},
      {"2026-12-16 10:24:48 Z UTC", false},
      {"2026-12-16 10:24:48 +0800 MST extra", false},
      {"2026-12-16 10:24:48 +0800 MST m=", false},
      {"2026-12-16 10:24:48 +0800 MST m=+", false},
      {"2026-12-16 10:24:48 +0800 MST m=+0.", false},
      {"2026-12-16 10:24:48 m=+0.1", false},
      {"2026-12-16 10:24:48 +08", false},
  };
  for (const auto& c : cases) {
    CheckParsed(c, Time::Parse(c.text), "unsupported date-time \"" + c.text + "\"");
  }
}

TEST(TimeTest, FromUnixNanosAndIntegerViews) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    int64_t nanos;
    int offset;
    std::string rfc3339;
    int expected_offset;
    int64_t millis;
    int64_t seconds;
  };
  const Case cases[] = {
      {0, 0, "1970-01-01T00:00:00Z", 0, 0, 0},
      {-1, 0, "1969-12-31T23:59:59.999999999Z", 0, -1, -1},
      {-1'000'000'001, 0, "1969-12-31T23:59:58.999999999Z", 0, -1001, -2},
      {1797416688120000000, 0, "2026-12-16T10:24:48.12Z", 0, 1797416688120, 1797416688},
      {1797416688120000000, 3600, "2026-12-16T11:24:48.12+01:00", 3600, 1797416688120, 1797416688},
      {1797416688000000000, -19800, "2026-12-16T04:54:48-05:30", -19800, 1797416688000, 1797416688},
      // Offsets: whole minutes, below 24h.
      {0, 3661, "1970-01-01T01:01:00+01:01", 3660, 0, 0},
      {0, -59, "1970-01-01T00:00:00Z", 0, 0, 0},
      {0, 100000, "1970-01-01T23:59:00+23:59", 86340, 0, 0},
      {0, -100000, "1969-12-31T00:01:00-23:59", -86340, 0, 0},
      {kMin, 0, "1677-09-21T00:12:43.145224192Z", 0, -9223372036855, -9223372037},
      {kMax, 0, "2262-04-11T23:47:16.854775807Z", 0, 9223372036854, 9223372036},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.nanos) + " @ " + std::to_string(c.offset));
    const Time t = Time::FromUnixNanos(c.nanos, c.offset);
    EXPECT_EQ(t.RFC3339(), c.rfc3339);
    EXPECT_EQ(t.offset_seconds(), c.expected_offset);
    EXPECT_EQ(t.UnixNanos(), c.nanos);
    EXPECT_EQ(t.CheckedUnixNanos().value_or(0), c.nanos);
    EXPECT_EQ(t.UnixMillis(), c.millis);
    EXPECT_EQ(t.UnixSeconds(), c.seconds);
    auto back = Time::Parse(c.rfc3339);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(back->UnixNanos(), c.nanos);
  }

  // Beyond the int64 nanosecond range: UnixNanos clamps, CheckedUnixNanos fails.
  const std::pair<std::string, int64_t> outside[] = {
      {"0001-01-01T00:00:00Z", kMin},
      {"1677-09-21T00:12:43.145224191Z", kMin},
      {"2262-04-11T23:47:16.854775808Z", kMax},
      {"9999-12-31T23:59:59.999999999Z", kMax},
  };
  for (const auto& [text, clamped] : outside) {
    SCOPED_TRACE(text);
    auto t = Time::ParseRFC3339(text);
    ASSERT_TRUE(t.has_value()) << t.error();
    EXPECT_EQ(t->UnixNanos(), clamped);
    EXPECT_FALSE(t->CheckedUnixNanos().has_value());
  }
  EXPECT_EQ(Time::ParseRFC3339("0001-01-01T00:00:00.001Z")->UnixMillis(), -62135596799999);
}

TEST(TimeTest, SortableUtc) {
  const std::pair<std::string, std::string> cases[] = {
      {"2026-12-16T10:24:48.12+08:00", "2026-12-16 02:24:48.120000000"},
      {"2026-12-16T10:24:48Z", "2026-12-16 10:24:48.000000000"},
      {"2026-12-31T22:30:00-05:30", "2027-01-01 04:00:00.000000000"},
      {"1969-12-31T23:59:59.5Z", "1969-12-31 23:59:59.500000000"},
      {"0001-01-01T00:00:00Z", "0001-01-01 00:00:00.000000000"},
      {"9999-12-31T23:59:59.999999999Z", "9999-12-31 23:59:59.999999999"},
  };
  for (const auto& [text, sortable] : cases) {
    SCOPED_TRACE(text);
    auto t = Time::Parse(text);
    ASSERT_TRUE(t.has_value()) << t.error();
    EXPECT_EQ(t->SortableUtc(), sortable);
    auto back = Time::ParseSortableUtc(sortable);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, *t);
    EXPECT_EQ(back->offset_seconds(), 0);
  }

  // Local wall-clock order differs from instant order here; text order of
  // SortableUtc() must follow the instants.
  const std::vector<std::string> texts = {
      "2026-12-16T10:00:00+08:00",            // 02:00Z
      "2026-12-16T05:00:00-01:00",            // 06:00Z
      "2026-12-15T23:00:00-05:00",            // 04:00Z
      "2026-12-16T04:00:00.000000001Z",       // just after the one above
      "2026-12-16T03:59:59.999999999+00:00",  // just before it
      "2026-12-16 01:00:00 -0100 XYZ",        // 02:00Z, equal to the first
      "1969-12-31T23:59:59.9Z",
      "1970-01-01T08:00:00+08:00",  // the epoch
      "0001-01-01T00:00:00Z",
      "9999-12-31T23:59:59.999999999Z",
  };
  std::vector<Time> times;
  for (const auto& text : texts) {
    auto t = Time::Parse(text);
    ASSERT_TRUE(t.has_value()) << t.error();
    times.push_back(*t);
  }
  for (const Time& a : times) {
    for (const Time& b : times) {
      SCOPED_TRACE(a.RFC3339() + " vs " + b.RFC3339());
      EXPECT_EQ(a.SortableUtc() <=> b.SortableUtc(), a <=> b);
      EXPECT_EQ(a.SortableUtc() == b.SortableUtc(), a == b);
    }
  }
}

TEST(TimeTest, InAddAndCompare) {
  auto at = [](const std::string& text) {
    auto t = Time::Parse(text);
    EXPECT_TRUE(t.has_value()) << text;
    return t.value_or(Time());
  };

  const Time east = at("2026-12-16T10:24:48+08:00");
  const Time utc = east.In(0);
  EXPECT_EQ(utc, east);
  EXPECT_EQ(utc.RFC3339(), "2026-12-16T02:24:48Z");
  EXPECT_EQ(east.In(-3 * 3600).RFC3339(), "2026-12-15T23:24:48-03:00");
  EXPECT_EQ(east.RFC3339(), "2026-12-16T10:24:48+08:00");  // unchanged
  EXPECT_LT(at("2026-12-16T10:00:00+08:00"), at("2026-12-16T05:00:00Z"));
  EXPECT_GT(at("2026-12-16T10:00:00-08:00"), at("2026-12-16T17:00:00Z"));

  struct AddCase {
    std::string start;
    nanoseconds delta;
    std::string result;
  };
  const AddCase cases[] = {
      {"2026-12-31T23:59:59.9Z", milliseconds(200), "2027-01-01T00:00:00.1Z"},
      {"2026-03-01T00:00:00Z", seconds(-1), "2026-02-28T23:59:59Z"},
      {"2024-03-01T00:00:00+01:00", hours(-1), "2024-02-29T23:00:00+01:00"},
      {"1970-01-01T00:00:00.3Z", milliseconds(-500), "1969-12-31T23:59:59.8Z"},
      {"2026-12-16T10:24:48.5Z", nanoseconds(-500'000'001), "2026-12-16T10:24:47.999999999Z"},
      {"2026-12-16T10:24:48Z", nanoseconds(0), "2026-12-16T10:24:48Z"},
      // Saturates at the ends of the supported range.
      {"9999-12-31T00:00:00Z", hours(48), "9999-12-31T23:59:59.999999999Z"},
      {"9999-12-31T23:59:59.999999999Z", nanoseconds(1), "9999-12-31T23:59:59.999999999Z"},
      {"0001-01-02T00:00:00Z", hours(-48), "0001-01-01T00:00:00Z"},
      {"0001-01-01T00:00:00Z", nanoseconds(-1), "0001-01-01T00:00:00Z"},
      {"0001-01-01T00:00:00Z", nanoseconds::max(), "0293-04-11T23:47:16.854775807Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start + " + " + std::to_string(c.delta.count()) + "ns");
    const Time start = at(c.start);
    const Time end = start.Add(c.delta);
    EXPECT_EQ(end.RFC3339(), c.result);
    EXPECT_EQ(end.offset_seconds(), start.offset_seconds());
  }

  EXPECT_TRUE(Time().IsZero());
  EXPECT_EQ(Time().RFC3339(), "0001-01-01T00:00:00Z");
  EXPECT_TRUE(at("0001-01-01 00:00:00 +0000 UTC").IsZero());
  EXPECT_FALSE(Time::FromUnixNanos(0).IsZero());
}

// An offset that would show an instant of the range's first or last hours
// with year 0 or 10000 gives way to UTC: every written text reads back.
TEST(TimeTest, TextsAtTheRangeEndsReadBack) {
  auto at = [](const std::string& text) {
    auto t = Time::Parse(text);
    EXPECT_TRUE(t.has_value()) << text;
    return t.value_or(Time());
  };
  struct Case {
    Time time;
    std::string text;
  };
  const Case cases[] = {
      {at("9999-12-31T22:59:59Z").In(8 * 3600), "9999-12-31T22:59:59Z"},
      {at("9999-12-31T15:59:59Z").In(8 * 3600), "9999-12-31T23:59:59+08:00"},
      {at("9999-12-31T23:59:59.5Z").In(60), "9999-12-31T23:59:59.5Z"},
      {at("0001-01-01T00:30:00Z").In(-3600), "0001-01-01T00:30:00Z"},
      {at("0001-01-01T01:00:00Z").In(-3600), "0001-01-01T00:00:00-01:00"},
      {Time().In(-60), "0001-01-01T00:00:00Z"},
      {at("9999-12-31T23:59:59Z").In(86340), "9999-12-31T23:59:59Z"},
      {at("9999-12-31T23:00:00+00:30").Add(hours(1)), "9999-12-31T23:30:00Z"},
      {at("9999-12-31T23:00:00-00:30").Add(hours(1)), "9999-12-31T23:29:59.999999999-00:30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.time.RFC3339(), c.text);
    auto back = Time::ParseRFC3339(c.time.RFC3339());
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, c.time);
  }
}

// Sets TZ for the lifetime of the object and restores it afterwards.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(TimeTest, NowUsesTheLocalOffset) {
  const std::pair<const char*, int> zones[] = {
      {"UTC0", 0}, {"XYZ-3", 3 * 3600}, {"XYZ+05:30", -(5 * 3600 + 30 * 60)}};
  for (const auto& [tz, offset] : zones) {
    SCOPED_TRACE(tz);
    ScopedTimeZone zone(tz);
    const auto before = std::chrono::duration_cast<nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    const Time now = Time::Now();
    const auto after = std::chrono::duration_cast<nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    EXPECT_EQ(now.offset_seconds(), offset);
    EXPECT_GE(now.UnixNanos(), before.count());
    EXPECT_LE(now.UnixNanos(), after.count());
  }
}

}  // namespace
}  // namespace quellith::v1
