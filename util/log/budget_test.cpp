#include "util/log/budget.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "util/log/log_capture.h"

namespace quellith::log {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A caller repeating a refused request: the budget's lines each period, and
// then one count of the lines left out before the next line written.
TEST(LineBudget, WritesItsLinesEachPeriodAndCountsTheRest) {
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  LineBudget budget(3, std::chrono::seconds(60), [&] { return now; });
  LogCapture logs;
  for (int i = 0; i < 1000; ++i) {
    budget.Write(Level::kError, "refused " + std::to_string(i) + " " + std::string(60000, 'x'));
    now += std::chrono::milliseconds(10);  // 1,000 refusals in 10 s
  }
  std::vector<std::string> lines = Lines(logs.Text());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[0], HasSubstr("refused 0 xxx"));
  EXPECT_THAT(lines[2], HasSubstr("refused 2 xxx"));
  for (const auto& line : lines) EXPECT_LE(line.size(), kMaxLineBytes + 100);

  now += std::chrono::seconds(55);  // the next period
  budget.Write(Level::kError, "refused late");
  lines = Lines(logs.Text());
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_THAT(lines[3],
              EndsWith("997 more lines like the next were left out of the log since 64s ago"));
  EXPECT_THAT(lines[4], EndsWith("refused late"));
  budget.Write(Level::kInfo, "one more");
  lines = Lines(logs.Text());
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_THAT(lines[5], EndsWith("one more"));
}

}  // namespace
}  // namespace quellith::log
