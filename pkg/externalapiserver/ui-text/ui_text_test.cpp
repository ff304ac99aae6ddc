#include "pkg/externalapiserver/ui-text/ui_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace quellith::uitext {
namespace {

// The local zone of this test process, fixed so that abbreviations are known.
const bool kZoneSet = [] {
  ::setenv("TZ", "Asia/Shanghai", 1);
  ::tzset();
  return true;
}();

v1::Time At(const char* rfc3339) { return *v1::Time::ParseRFC3339(rfc3339); }

TEST(UiTextTest, TimesNumbersAndAverages) {
  ASSERT_TRUE(kZoneSet);
  struct Case {
    std::string got;
    std::string want;
  };
  const Case cases[] = {
      // Times: with and without a fraction, with the local zone's
      // abbreviation, in UTC, and in an offset that is not the local one.
      {TimeText(At("2024-05-01T12:30:45+08:00")), "2024-05-01 12:30:45 +0800 CST"},
      {TimeText(At("2024-05-01T12:30:45.250+08:00")), "2024-05-01 12:30:45.25 +0800 CST"},
      {TimeText(At("2024-05-01T12:30:45.000000001Z")), "2024-05-01 12:30:45.000000001 +0000 UTC"},
      {TimeText(At("2024-05-01T04:30:00Z")), "2024-05-01 04:30:00 +0000 UTC"},
      {TimeText(At("2024-05-01T12:30:45.5-05:30")), "2024-05-01 12:30:45.5 -0530 -0530"},
      // Numbers around 0.0001 and 1000000.
      {NumberText(0.0001), "0.0001"},
      {NumberText(0.00009999), "9.999e-05"},
      {NumberText(0.00001), "1e-05"},
      {NumberText(999999.5), "999999.5"},
      {NumberText(1000000), "1e+06"},
      {NumberText(1234567.25), "1.23456725e+06"},
      {NumberText(12.5), "12.5"},
      {NumberText(0.1 + 0.2), "0.30000000000000004"},
      {NumberText(0), "0"},
      {NumberText(-0.00002), "-2e-05"},
      // Averages.
      {PercentText((30.0 + 45.0) / 2), "37.50%"},
      {PercentText(0), "0.00%"},
      {PercentText(100.0 / 3), "33.33%"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
}  // namespace quellith::uitext
