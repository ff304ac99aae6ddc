#include "cmd/apiserver/app/router/common/retry.h"

#include <gtest/gtest.h>

#include <vector>

namespace quellith::router::common {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

TEST(RetryWithErrTest, RetriesOnlyWhileAskedAndDoublesTheWait) {
  int runs = 0;
  std::vector<nanoseconds> waits;
  auto result = RetryWithErr(
      [&]() -> Result<void> {
        if (++runs <= 3) return std::unexpected(RetryAgain());
        return {};
      },
      5, milliseconds(10), [&](nanoseconds wait) { waits.push_back(wait); });
  EXPECT_TRUE(result.has_value());
  EXPECT_EQ(runs, 4);
  ASSERT_EQ(waits.size(), 3u);
  for (size_t i = 0; i < waits.size(); ++i) {
    const nanoseconds base = milliseconds(10) * (1 << i);
    EXPECT_GE(waits[i], base) << i;
    EXPECT_LT(waits[i], base + milliseconds(100)) << i;
  }
}

TEST(RetryWithErrTest, OtherErrorsEndAtOnceAndTheLastErrorIsReturned) {
  int runs = 0;
  auto stopped = RetryWithErr(
      [&]() -> Result<void> {
        ++runs;
        // The text of the sentinel is not the sentinel.
        return std::unexpected(Error("Retry again."));
      },
      5, milliseconds(1), [](nanoseconds) {});
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(stopped.error().Is(ErrorKind::kRetry));

  std::vector<nanoseconds> waits;
  auto exhausted = RetryWithErr(
      [&]() -> Result<void> {
        return std::unexpected(RetryAgain());
      },
      3, milliseconds(1), [&](nanoseconds wait) { waits.push_back(wait); });
  ASSERT_FALSE(exhausted.has_value());
  EXPECT_TRUE(exhausted.error().Is(ErrorKind::kRetry));
  EXPECT_EQ(waits.size(), 2u);  // none after the last attempt
}

TEST(RetryWithErrTest, LongestWaitBoundsEveryWaitButKeepsTheAttempts) {
  int runs = 0;
  std::vector<nanoseconds> waits;
  auto exhausted = RetryWithErr(
      [&]() -> Result<void> {
        ++runs;
        return std::unexpected(RetryAgain());
      },
      50, nanoseconds(0), [&](nanoseconds wait) { waits.push_back(wait); },
      std::chrono::seconds(2));
  ASSERT_FALSE(exhausted.has_value());
  EXPECT_EQ(runs, 50);
  ASSERT_EQ(waits.size(), 49u);
  nanoseconds total(0);
  for (const nanoseconds wait : waits) {
    EXPECT_LE(wait, std::chrono::seconds(2));
    total += wait;
  }
  // The early waits are jitter alone, the late ones hit the bound.
  EXPECT_LT(waits[0], milliseconds(100));
  EXPECT_EQ(waits.back(), std::chrono::seconds(2));
  EXPECT_LT(total, std::chrono::seconds(50));
}

TEST(RetryWithErrTest, BackOffNeverOverflows) {
  EXPECT_EQ(BackOff(nanoseconds(0), 0, nanoseconds(0)), nanoseconds(1));
  EXPECT_EQ(BackOff(nanoseconds(-5), 3, nanoseconds(0)), nanoseconds(8));
  EXPECT_EQ(BackOff(nanoseconds(1), 100, nanoseconds(0)), nanoseconds(int64_t{1} << 62));
  const nanoseconds big = BackOff(std::chrono::hours(24 * 365), 1000, milliseconds(99));
  EXPECT_GT(big, nanoseconds(0));
}

}  // namespace
}  // namespace quellith::router::common
