#include "pkg/scheduler/framework/helper/normalize.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace quellith::scheduler::helper {
namespace {

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

struct NormalizeCase {
  int64_t max_priority;
  bool reverse;
  std::vector<int64_t> in;
  std::vector<int64_t> want;
};

TEST(DefaultNormalizeScore, Table) {
  const std::vector<NormalizeCase> cases = {
      {100, false, {50, 100, 0}, {50, 100, 0}},
      {100, true, {50, 100, 0}, {50, 0, 100}},
      // 0.29 × 100 in double precision is just below 29.
      {100, false, {29, 100}, {28, 100}},
      {100, false, {1, 3}, {33, 100}},
      {100, true, {1, 3}, {67, 0}},
      {100, false, {0, 0}, {0, 0}},
      {100, true, {0, 0}, {100, 100}},
      {100, false, {-5, 0}, {-5, 0}},
      {100, false, {-5, 10}, {0, 100}},
      {100, true, {-5, 10}, {150, 0}},
      {100, false, {}, {}},
      {100, true, {}, {}},
      // Extreme scores: the ratios stay in [-1, 1], so the results do too.
      {100, false, {kMin, kMax}, {0, 100}},
      {100, true, {kMin, kMax}, {200, 0}},
      {100, true, {kMin, 0}, {100, 100}},
      // Extreme highest scores: products past the 64-bit range take the
      // nearest limit, then "below 0 becomes 0" applies.
      {kMax, false, {kMax, 1}, {kMax, 1}},
      {kMax, true, {kMax}, {0}},
      {kMax, false, {kMin, 1}, {0, kMax}},
      {kMax, true, {kMin, 1}, {kMax, 0}},
      {kMin, false, {1}, {0}},
      {kMin, true, {1, -1}, {0, 0}},
      {kMin, true, {0}, {kMin}},
  };
  for (const auto& c : cases) {
    framework::NodeScoreList scores;
    for (size_t i = 0; i < c.in.size(); ++i) scores.push_back({"n" + std::to_string(i), c.in[i]});
    auto& out = DefaultNormalizeScore(c.max_priority, c.reverse, scores);
    EXPECT_EQ(&out, &scores);  // changed in place
    std::vector<int64_t> got;
    for (size_t i = 0; i < out.size(); ++i) {
      got.push_back(out[i].Score);
      EXPECT_EQ(out[i].Name, "n" + std::to_string(i));
    }
    EXPECT_EQ(got, c.want) << "max " << c.max_priority << " reverse " << c.reverse;
  }
}

TEST(TruncToInt64, LimitsAndNaN) {
  EXPECT_EQ(TruncToInt64(std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_EQ(TruncToInt64(std::numeric_limits<double>::infinity()), kMax);
  EXPECT_EQ(TruncToInt64(-std::numeric_limits<double>::infinity()), kMin);
  EXPECT_EQ(TruncToInt64(9223372036854775808.0), kMax);
  EXPECT_EQ(TruncToInt64(-9223372036854775808.0), kMin);
  EXPECT_EQ(TruncToInt64(-2.9), -2);
  EXPECT_EQ(TruncToInt64(2.9), 2);
}

}  // namespace
}  // namespace quellith::scheduler::helper
