// Token lifetimes: the texts users give and the expiry they work out to.
#include "pkg/apiserver/handler/oauth/lifetime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quellith::oauth {
namespace {

using ::testing::StartsWith;

TEST(LifetimeTest, TextsGiveSeconds) {
  struct Case {
    const char* text;
    int64_t seconds;
  };
  const Case cases[] = {
      {"", 2592000},    {"0", 0},        {"0d", 0},   {"0s0m", 0},
      {"30d", 2592000}, {"1h30m", 5400}, {"45s", 45}, {"1d1s", 86401},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto seconds = parseTokenExpiredDurationTime(c.text);
    ASSERT_TRUE(seconds.has_value()) << seconds.error();
    EXPECT_EQ(*seconds, c.seconds);
  }
  for (const char* bad : {"forever", "-1d", "1.5h", "10", " 1d", "99999999999999999999d"}) {
    SCOPED_TRACE(bad);
    auto refused = parseTokenExpiredDurationTime(bad);
    ASSERT_FALSE(refused.has_value());
    EXPECT_THAT(refused.error(), StartsWith("parse token expired time error, "));
  }
}

TEST(LifetimeTest, ExpiryIsIssueTimePlusLifetimeInWholeSeconds) {
  const int64_t issued = 1714557600;  // 2024-05-01T10:00:00Z
  auto never = genExpiredTimeUnix(issued, 0);
  ASSERT_TRUE(never.has_value());
  EXPECT_FALSE(never->has_value());

  struct Case {
    int64_t lifetime;
    const char* utc;
  };
  const Case cases[] = {
      {1, "2024-05-01T10:00:01Z"},
      {2592000, "2024-05-31T10:00:00Z"},
      // Beyond the nanosecond range of one step.
      {int64_t{400} * 365 * 86400, "2424-01-25T10:00:00Z"},
      {253402300799 - issued, "9999-12-31T23:59:59Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lifetime);
    auto expiry = genExpiredTimeUnix(issued, c.lifetime);
    ASSERT_TRUE(expiry.has_value()) << expiry.error();
    ASSERT_TRUE(expiry->has_value());
    EXPECT_EQ((*expiry)->In(0).RFC3339(), c.utc);
    EXPECT_EQ((*expiry)->UnixSeconds(), issued + c.lifetime);
  }
  for (int64_t too_long : {253402300799 - issued + 1, INT64_MAX}) {
    auto refused = genExpiredTimeUnix(issued, too_long);
    ASSERT_FALSE(refused.has_value());
    EXPECT_THAT(refused.error(), StartsWith("parse token expired time error, "));
  }
}

TEST(LifetimeTest, ExpiryIsShownInTheLocalZone) {
  ASSERT_EQ(::setenv("TZ", "CST-8", 1), 0);
  ::tzset();
  auto expiry = genExpiredTimeUnix(1714557600, 3600);
  ::unsetenv("TZ");
  ::tzset();
  ASSERT_TRUE(expiry.has_value());
  ASSERT_TRUE(expiry->has_value());
  EXPECT_EQ((*expiry)->RFC3339(), "2024-05-01T19:00:00+08:00");
}

// East of UTC the last hours of the range would be shown with the year
// 10000; such an expiry is refused in every zone, and whatever is accepted
// reads back.
TEST(LifetimeTest, ExpiriesPastTheLastLocalYearAreRefusedInEveryZone) {
  const int64_t issued = 1714557600;  // 2024-05-01T10:00:00Z
  const int64_t last = 253402300799;  // 9999-12-31T23:59:59Z
  struct Case {
    const char* tz;
    int64_t lifetime;
    bool accepted;
  };
  const Case cases[] = {
      {"CST-8", last - issued - 8 * 3600, true},
      {"CST-8", last - issued - 8 * 3600 + 1, false},
      {"CST-8", last - issued, false},
      {"UTC0", last - issued, true},
      {"EST5", last - issued, true},
      {"XYZ-14", last - issued - 14 * 3600 + 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tz) + " " + std::to_string(c.lifetime));
    ASSERT_EQ(::setenv("TZ", c.tz, 1), 0);
    ::tzset();
    auto expiry = genExpiredTimeUnix(issued, c.lifetime);
    ::unsetenv("TZ");
    ::tzset();
    if (!c.accepted) {
      ASSERT_FALSE(expiry.has_value()) << (*expiry)->RFC3339();
      EXPECT_THAT(expiry.error(), StartsWith("parse token expired time error, "));
      continue;
    }
    ASSERT_TRUE(expiry.has_value()) << expiry.error();
    ASSERT_TRUE(expiry->has_value());
    auto back = v1::Time::ParseRFC3339((*expiry)->RFC3339());
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(back->UnixSeconds(), issued + c.lifetime);
  }
}

}  // namespace
}  // namespace quellith::oauth
