// Score normalisation shared by the score plugins.
#pragma once

#include <cstdint>

#include "pkg/scheduler/framework/interface.h"

namespace quellith::scheduler::helper {

// Scales `scores` in place to 0..max_priority and returns them. With m the
// largest score (0 when none is above 0):
//   - m > 0: each score s becomes x = trunc(max_priority × (s ÷ m)), in
//     double precision with the division first; reversed, max_priority − x;
//     a result below 0 becomes 0 (there is no upper bound: reversed, a
//     negative s gives more than max_priority);
//   - m = 0: reversed, every score becomes max_priority; otherwise the list
//     stays as it is (negative scores included).
// A product outside the signed 64-bit range takes the nearest limit (NaN
// counts as 0) before the rest applies, and max_priority − x holds at the
// limits instead of wrapping; every in-range result is exact.
framework::NodeScoreList& DefaultNormalizeScore(int64_t max_priority, bool reverse,
                                                framework::NodeScoreList& scores);

// `value` truncated toward zero into the signed 64-bit range: beyond it the
// nearest limit, NaN 0. The one way plugins turn a floating value into an
// integer.
int64_t TruncToInt64(double value);

}  // namespace quellith::scheduler::helper
