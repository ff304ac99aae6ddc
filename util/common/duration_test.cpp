#include "util/common/duration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

namespace quellith::util {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

TEST(DurationString, WritesTheUsualForms) {
  const std::pair<std::chrono::nanoseconds, std::string> cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {999ns, "999ns"},
      {1500ns, "1.5\u00b5s"},
      {1ms, "1ms"},
      {1500us, "1.5ms"},
      {999999999ns, "999.999999ms"},
      {1s, "1s"},
      {2500ms, "2.5s"},
      {3min, "3m0s"},
      {1h, "1h0m0s"},
      {26h + 3min + 4125ms, "26h3m4.125s"},
      {1s + 1ns, "1.000000001s"},
      {-1500ms, "-1.5s"},
      {std::chrono::nanoseconds(std::numeric_limits<int64_t>::max()), "2562047h47m16.854775807s"},
      {std::chrono::nanoseconds(std::numeric_limits<int64_t>::min()), "-2562047h47m16.854775808s"},
  };
  for (const auto& [duration, want] : cases) EXPECT_EQ(DurationString(duration), want);
}

TEST(ParseDurationStringToSecondInt, SumsTheGroups) {
  const std::pair<std::string, int64_t> cases[] = {
      {"30d", 2592000},
      {"1h30m", 5400},
      {"5s5s", 10},
      {"1d2h", 93600},
      {"0s", 0},
      {"007m", 420},
      {"1d1h1m1s", 90061},
      {"106751991167300d", 106751991167300 * 86400},
      {"9223372036854775807s", std::numeric_limits<int64_t>::max()},
  };
  for (const auto& [text, want] : cases) {
    auto got = ParseDurationStringToSecondInt(text);
    ASSERT_TRUE(got.has_value()) << text << ": " << got.error();
    EXPECT_EQ(*got, want) << text;
  }
}

TEST(ParseDurationStringToSecondInt, RefusesBadTextAndOverflow) {
  const std::string invalid = "invalid input: durationStr contains invalid characters.";
  const std::pair<std::string, std::string> cases[] = {
      {"", invalid},
      {"90", invalid},
      {"1H", invalid},
      {"1h ", invalid},
      {" 1h", invalid},
      {"-1h", invalid},
      {"1h30", invalid},
      {"h", invalid},
      {"m3d", invalid},
      {"s", invalid},
      {"d1h", invalid},
      {"5hm",
       "invalid input: duration \"5hm\" has the unit \"m\" without a number; the units are d, "
       "h, m and s, each after its own number (\"1h30m\")"},
      {"10mm", "duration \"10mm\" has the unit \"m\" without a number"},
      {"300ms", "duration \"300ms\" has the unit \"s\" without a number"},
      {"500ms", "duration \"500ms\" has the unit \"s\" without a number"},
      {"1hh1s", "duration \"1hh1s\" has the unit \"h\" without a number"},
      {std::string(300, '1') + "hm",
       "duration \"" + std::string(256, '1') + "... (302 bytes)\" has the unit \"m\""},
      {"1w", invalid},
      {"1.5h", invalid},
      {"1h\n", invalid},
      {"106751991167301d", "integer overflow detected"},
      {"2562047788015216h", "integer overflow detected"},
      {"153722867280912931m", "integer overflow detected"},
      {"9223372036854775807s1s", "integer overflow detected"},
      {"9223372036854775808s", "value out of range"},
      {"99999999999999999999999d", "value out of range"},
  };
  for (const auto& [text, want] : cases) {
    auto got = ParseDurationStringToSecondInt(text);
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_THAT(got.error(), HasSubstr(want)) << text;
  }
  EXPECT_EQ(calculateDaysInSeconds(106751991167301).error(), "integer overflow detected");
  EXPECT_EQ(calculateDaysInSeconds(2), 172800);
}

}  // namespace
}  // namespace quellith::util
