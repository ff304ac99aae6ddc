#include "pkg/externalapiserver/send-notice/notice_limit.h"

#include <gtest/gtest.h>

#include <string>

namespace quellith::sendnotice {
namespace {

using std::chrono::seconds;

TEST(NoticeSizeTest, TheTextsTogetherAreBounded) {
  struct Case {
    NoticeInfo info;
    bool ok;
  } cases[] = {
      {{.Message = std::string(kMaxNoticeBytes, 'm')}, true},
      {{.Message = std::string(kMaxNoticeBytes + 1, 'm')}, false},
      {{.AppNameKey = std::string(2000, 'a'),
        .Summary = std::string(2000, 's'),
        .Message = std::string(97, 'm')},
       false},
  };
  for (const auto& c : cases) {
    auto checked = CheckNoticeSize(c.info, "10.0.0.7");
    EXPECT_EQ(checked.has_value(), c.ok);
  }
  EXPECT_EQ(CheckNoticeSize({.Message = std::string(5000, 'm')}, "10.0.0.7").error(),
            "the notice from 10.0.0.7 holds 5000 bytes of text, at most 4096 are shown.");
}

class PlainNoticeLimitTest : public ::testing::Test {
 protected:
  PlainNoticeLimit Make(int per_address, int total) {
    return PlainNoticeLimit(
        {.per_address = per_address, .total = total, .now = [this] { return start_ + now_; }});
  }
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration now_{};
};

TEST_F(PlainNoticeLimitTest, EachAddressAndAllTogetherAreBoundedWithinAMinute) {
  auto limit = Make(3, 5);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(limit.Admit("a")) << i;
    now_ += seconds(10);
  }
  EXPECT_EQ(limit.Admit("a").error(),
            "too many notices from a, at most 3 a minute are shown, please try again in 30s.");
  EXPECT_TRUE(limit.Admit("b"));
  EXPECT_TRUE(limit.Admit("c"));
  EXPECT_EQ(limit.Admit("d").error(),
            "too many notices from other nodes, at most 5 a minute are shown, please try again in "
            "30s.");
  // The oldest notice of "a" leaves the window: one more of "a" is shown,
  // which the refusals above did not use up.
  now_ = seconds(60);
  EXPECT_TRUE(limit.Admit("a"));
  EXPECT_FALSE(limit.Admit("a"));
  now_ = seconds(200);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(limit.Admit("a")) << i;
}

}  // namespace
}  // namespace quellith::sendnotice
