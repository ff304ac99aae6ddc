#include "util/log/log_capture.h"

#include <gtest/gtest.h>

namespace quellith::log {
namespace {

TEST(MentionsNumber, OnlyANumberOfItsOwnCounts) {
  struct Case {
    const char* text;
    bool mentioned;
  };
  const Case cases[] = {
      {"5093", true},
      {"the code=5093.", true},
      {"[code 5093]\nnext line", true},
      {"time=1.509305ms", false},
      {"the caller's socket 127.0.0.1:50931 belongs to nobody", false},
      {"time=2.225093ms", false},
      {"took 5093.5 ms", false},
      {"port 45093 and 50930, then code=5093", true},
      {"nothing here", false},
  };
  for (const auto& c : cases) EXPECT_EQ(MentionsNumber(c.text, "5093"), c.mentioned) << c.text;
}

}  // namespace
}  // namespace quellith::log
