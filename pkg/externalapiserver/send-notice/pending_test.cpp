#include "pkg/externalapiserver/send-notice/pending.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quellith::sendnotice {
namespace {

TEST(ConsentRangeTest, AddressesCountInTheirSubnet) {
  const struct {
    std::string address, range;
  } cases[] = {
      {"192.0.2.17", "192.0.2.0/24"},
      {"192.0.2.250", "192.0.2.0/24"},
      {"192.0.3.1", "192.0.3.0/24"},
      {"2001:db8:1:2:aa::5", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::5", "2001:db8:1:3::/64"},
      {"fe80::1", "fe80::/64"},
      {"not-an-address", "not-an-address"},
  };
  for (const auto& c : cases) EXPECT_EQ(ConsentRangeOf(c.address), c.range) << c.address;
}

// One host with eight addresses in its subnet takes only its range's share
// of the places; another subnet still gets one, and a place given back is
// free again.
TEST(PendingConsentsTest, OneRangeHoldsOnlyItsShare) {
  PendingConsents pending(8, 2);
  std::vector<PendingConsents::Hold> held;
  std::vector<std::string> refusals;
  for (int i = 1; i <= 8; ++i) {
    auto hold = pending.Acquire("198.18.0." + std::to_string(i));
    if (hold) {
      held.push_back(std::move(*hold));
    } else {
      refusals.push_back(hold.error());
    }
  }
  EXPECT_EQ(held.size(), 2u);
  ASSERT_EQ(refusals.size(), 6u);
  EXPECT_EQ(refusals[0],
            "2 consent requests from 198.18.0.0/24 already wait for an answer, please try again "
            "later");
  auto same = pending.Acquire("198.18.0.1");
  ASSERT_FALSE(same);
  EXPECT_EQ(same.error(), "a consent request from 198.18.0.1 already waits for an answer");

  auto other = pending.Acquire("198.18.1.1");
  EXPECT_TRUE(other.has_value());
  held.pop_back();
  EXPECT_TRUE(pending.Acquire("198.18.0.9").has_value());
}

TEST(PendingConsentsTest, TheWholeBoundStillHolds) {
  PendingConsents pending(3, 2);
  std::vector<PendingConsents::Hold> held;
  for (const char* origin : {"10.0.1.1", "10.0.2.1", "10.0.3.1"}) {
    auto hold = pending.Acquire(origin);
    ASSERT_TRUE(hold.has_value()) << origin;
    held.push_back(std::move(*hold));
  }
  auto refused = pending.Acquire("10.0.4.1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "3 consent requests already wait for an answer");
}

}  // namespace
}  // namespace quellith::sendnotice
