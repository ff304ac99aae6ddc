#include "cmd/apiserver/app/router/roles/code_limit.h"

#include <gtest/gtest.h>

#include <string>

#include "util/log/log_capture.h"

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
    EXPECT_EQ(limit.Refused("a"), CodeRefusal{.wait = want});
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
  EXPECT_EQ(limit.Refused("a"), CodeRefusal{.wait = seconds(30)});
}

TEST_F(WrongCodeLimitTest, AFullTableForgetsTheAddressSeenLongestAgoThatIsNotRefused) {
  auto limit = Make(3);
  for (int i = 0; i < 5; ++i) limit.Wrong("a");  // refused, seen first
  for (int i = 0; i < 4; ++i) limit.Wrong("b");  // one short of a refusal
  for (int i = 0; i < 4; ++i) limit.Wrong("c");
  limit.Wrong("d");  // forgets "b", not the refused "a"
  EXPECT_TRUE(limit.Refused("a"));
  limit.Wrong("c");  // still remembered: its fifth
  EXPECT_TRUE(limit.Refused("c"));
  limit.Wrong("b");  // counted afresh; forgets "d", the one left to forget
  EXPECT_FALSE(limit.Refused("b"));
  EXPECT_TRUE(limit.Refused("a"));
  EXPECT_TRUE(limit.Refused("c"));
}

// A guesser that rotates its source addresses: neither a full table nor
// fresh addresses lift a refusal, and the server's own limit refuses every
// caller once all addresses together gave too many wrong codes.
TEST_F(WrongCodeLimitTest, RotatingAddressesNeitherFlushTheTableNorEscapeTheServerLimit) {
  WrongCodeLimit limit(
      {.capacity = 8, .server_wrong = 100, .server_window = std::chrono::hours(1), .now = [this] {
         return start_ + now_;
       }});
  for (int i = 0; i < 5; ++i) limit.Wrong("first");
  log::LogCapture logs;
  // 95 more wrong codes, each from a new address: the table is far too small
  // to hold them, yet the refused address stays refused.
  for (int i = 0; i < 95; ++i) {
    EXPECT_FALSE(limit.Refused("guesser-" + std::to_string(i)).has_value()) << i;
    limit.Wrong("guesser-" + std::to_string(i));
    if (now_ < seconds(30)) EXPECT_TRUE(limit.Refused("first").has_value()) << i;
    now_ += seconds(1);
  }
  // The hundredth wrong code reached the server's limit.
  const auto refused = limit.Refused("someone-new");
  ASSERT_TRUE(refused.has_value());
  EXPECT_TRUE(refused->whole_server);
  EXPECT_EQ(refused->wait, std::chrono::hours(1) - seconds(95));
  EXPECT_TRUE(limit.Refused("first")->whole_server);
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(limit.Refused("x" + std::to_string(i)));
  const std::string text = logs.Text();
  const std::string line = "too many wrong verification codes: 100 within 3600s";
  ASSERT_NE(text.find(line), std::string::npos) << text;
  EXPECT_EQ(text.find(line, text.find(line) + 1), std::string::npos) << "logged more than once";

  // The window moves on past the oldest wrong codes: callers may try again
  // until the server's count is full once more.
  now_ = std::chrono::hours(1);
  EXPECT_FALSE(limit.Refused("someone-new").has_value());
  for (int i = 0; i < 6; ++i) limit.Wrong("later-" + std::to_string(i));
  EXPECT_TRUE(limit.Refused("another")->whole_server);
  now_ += seconds(1);
  EXPECT_FALSE(limit.Refused("another").has_value());
}

}  // namespace
}  // namespace quellith::serverendsideapi
