#include "pkg/scheduler/framework/helper/normalize.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quellith::scheduler::helper {
namespace {

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

int64_t SaturatingSub(int64_t a, int64_t b) {
  int64_t out = 0;
  if (!__builtin_sub_overflow(a, b, &out)) return out;
  return b < 0 ? kMax : kMin;
}

}  // namespace

int64_t TruncToInt64(double value) {
  if (std::isnan(value)) return 0;
  // 2^63 is exact in double; every double below it and at or above -2^63
  // converts without leaving the range.
  constexpr double kLimit = 9223372036854775808.0;
  if (value >= kLimit) return kMax;
  if (value < -kLimit) return kMin;
  return static_cast<int64_t>(value);
}

framework::NodeScoreList& DefaultNormalizeScore(int64_t max_priority, bool reverse,
                                                framework::NodeScoreList& scores) {
  int64_t highest = 0;
  for (const auto& score : scores) highest = std::max(highest, score.Score);
  if (highest == 0) {
    if (reverse) {
      for (auto& score : scores) score.Score = max_priority;
    }
    return scores;
  }
  for (auto& score : scores) {
    const double ratio = static_cast<double>(score.Score) / static_cast<double>(highest);
    int64_t value = TruncToInt64(static_cast<double>(max_priority) * ratio);
    if (reverse) value = SaturatingSub(max_priority, value);
    score.Score = std::max<int64_t>(value, 0);
  }
  return scores;
}

}  // namespace quellith::scheduler::helper
