#include "pkg/externalapiserver/server-end-side-api/code_limit.h"

#include <gtest/gtest.h>

namespace quellith::serverendsideapi {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

class WrongCodeLimitTest : public ::testing::Test {
 protected:
  WrongCodeLimit Make(size_t capacity = 4096) {
    return WrongCodeLimit({.capacity = capacity, .now = [this] { return start_ + now_; }});
  }
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration now_{};
};

TEST_F(WrongCodeLimitTest, RefusalsGrowWithEachFurtherWrongCode) {
  auto limit = Make();
  for (int i = 0; i < 4; ++i) limit.Wrong("a");
  EXPECT_FALSE(limit.Refused("a"));
  // The fifth wrong code, then each further one after its wait.
  const std::vector<std::chrono::steady_clock::duration> waits = {
      seconds(30), minutes(1), minutes(2), minutes(4), minutes(8), minutes(15), minutes(15)};
  for (auto want : waits) {
    limit.Wrong("a");
    EXPECT_EQ(limit.Refused("a"), want);
    EXPECT_FALSE(limit.Refused("b"));
    now_ += want;
    EXPECT_FALSE(limit.Refused("a"));
  }
  limit.Right("a");
  limit.Wrong("a");
  EXPECT_FALSE(limit.Refused("a"));
}

TEST_F(WrongCodeLimitTest, WrongCodesFarApartDoNotAddUp) {
  auto limit = Make();
  for (int i = 0; i < 4; ++i) limit.Wrong("a");
  now_ += minutes(11);
  limit.Wrong("a");
  EXPECT_FALSE(limit.Refused("a"));
  for (int i = 0; i < 3; ++i) limit.Wrong("a");
  EXPECT_FALSE(limit.Refused("a"));
  limit.Wrong("a");
  EXPECT_EQ(limit.Refused("a"), seconds(30));
}

TEST_F(WrongCodeLimitTest, AFullTableForgetsTheAddressSeenLongestAgo) {
  auto limit = Make(2);
  for (int i = 0; i < 5; ++i) limit.Wrong("a");
  for (int i = 0; i < 5; ++i) limit.Wrong("b");
  limit.Wrong("a");  // "a" is now the one seen last
  limit.Wrong("c");  // forgets "b"
  EXPECT_TRUE(limit.Refused("a"));
  EXPECT_FALSE(limit.Refused("b"));
}

}  // namespace
}  // namespace quellith::serverendsideapi
