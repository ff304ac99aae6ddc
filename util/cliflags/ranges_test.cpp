#include "util/cliflags/ranges.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <CLI/CLI.hpp>

#include <cstdint>
#include <string>

#include "util/cliflags/testing/flag_cases.h"

namespace quellith::cliflags {
namespace {

using ::testing::HasSubstr;
using testing::Parse;

TEST(Ranges, IntervalsAreTakenUpToTheLongestAndRefusedBeyondNamingTheFlag) {
  int64_t seconds = -7;
  const auto add = [&](CLI::App& app) {
    app.add_option("-s,--interval", seconds)->check(IntervalSeconds());
  };
  EXPECT_THAT(testing::IntervalFlagMismatches(add, "--interval", [&] { return seconds; }),
              ::testing::IsEmpty());
  auto parsed = Parse(add, {"-s", "-1"});
  EXPECT_EQ(parsed.status, 1);
  EXPECT_THAT(parsed.log, HasSubstr("--interval: -1 is out of range: an interval must be from 0 "
                                    "to 3153600000 seconds (36500 days)"));
}

TEST(Ranges, DurationTextsAreTakenUpToTheLongest) {
  for (const auto& c : testing::DurationTextCases()) {
    SCOPED_TRACE(c.text);
    std::string text;
    auto parsed = Parse(
        [&](CLI::App& app) { app.add_option("-l,--clean", text)->check(DurationText()); },
        {"--clean", c.text});
    // Texts the duration reader cannot read at all are left to the
    // program, which refuses them in its own words.
    const bool readable = c.text != "106751991167301d" && c.text != "9223372036854775808s";
    if (c.seconds || !readable) {
      EXPECT_FALSE(parsed.status.has_value()) << parsed.log;
      EXPECT_EQ(text, c.text);
    } else {
      EXPECT_EQ(parsed.status, 1);
      EXPECT_THAT(parsed.log, HasSubstr("--clean: " + c.text +
                                        " is out of range: a duration must be from 0s to 36500d "
                                        "(3153600000 seconds)"));
    }
  }
}

TEST(Ranges, PortsAndOtherBounds) {
  struct Case {
    std::string text;
    bool taken;
  };
  const Case cases[] = {{"0", true},      {"1", true},      {"65535", true}, {"65536", false},
                        {"70000", false}, {"-1", false},    {"0x10", true},  {"4294967297", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int port = 0;
    auto parsed = Parse(
        [&](CLI::App& app) { app.add_option("-p,--port", port)->check(PortOrZero()); },
        {"-p", c.text});
    EXPECT_EQ(parsed.status.has_value(), !c.taken) << parsed.log;
    if (!c.taken) {
      EXPECT_THAT(parsed.log,
                  HasSubstr("--port: " + c.text +
                            " is out of range: a port (0 for the default) must be from 0 to 65535"));
    }
  }
  // A text that is no integer is the conversion's to refuse.
  int count = 0;
  auto word = Parse(
      [&](CLI::App& app) {
        app.add_option("--count", count)->check(Within({.min = 1, .max = 5, .what = "a count"}));
      },
      {"--count", "ten"});
  EXPECT_EQ(word.status, 1);
  EXPECT_THAT(word.log, HasSubstr("ten"));
  EXPECT_THAT(word.log, ::testing::Not(HasSubstr("out of range")));
}

}  // namespace
}  // namespace quellith::cliflags
