// Pure functions only: no request is ever sent to these addresses.
#include "util/continuous-ip/continuous_ip.h"

#include <gtest/gtest.h>

namespace quellith::continuous_ip {
namespace {

using List = std::vector<std::string>;

TEST(GenContinuousIPsTest, RunsSkipNetworkAndBroadcastAddressesUnderAMask) {
  struct Case {
    const char* start;
    const char* mask;
    int count;
    List expected;
  };
  const Case cases[] = {
      {"192.168.1.253",
       "255.255.255.0",
       4,
       {"192.168.1.253", "192.168.1.254", "192.168.2.1", "192.168.2.2"}},
      {"192.168.1.253", "", 4, {"192.168.1.253", "192.168.1.254", "192.168.1.255", "192.168.2.0"}},
      // One address: the start, or with a mask the first usable one from it.
      {"10.0.0.7", "", 1, {"10.0.0.7"}},
      {"10.0.0.255", "255.255.255.0", 1, {"10.0.1.1"}},
      {"10.0.0.5", "", 0, {}},
      {"10.0.0.5", "", -3, {}},
      {"255.255.255.254", "", 3, {"255.255.255.254", "255.255.255.255", "0.0.0.0"}},
      {"::ffff:10.0.0.1", "", 2, {"10.0.0.1", "10.0.0.2"}},
      {"10.0.0.1", "::ffff:255.255.255.252", 3, {"10.0.0.1", "10.0.0.2", "10.0.0.5"}},
      // The bits of a mask need not be contiguous: under .5 the network
      // addresses of this block are .0 and .1, the broadcast ones .250, .251.
      {"10.0.0.0", "255.255.255.5", 2, {"10.0.0.2", "10.0.0.3"}},
  };
  for (const Case& c : cases) {
    auto ips = GenContinuousIPs(c.start, c.mask, c.count);
    ASSERT_TRUE(ips.has_value()) << c.start << " " << c.mask << ": " << ips.error();
    EXPECT_EQ(*ips, c.expected) << c.start << " " << c.mask << " " << c.count;
  }
}

TEST(GenContinuousIPsTest, RefusesWhatCouldNeverEnd) {
  struct Case {
    const char* start;
    const char* mask;
    int count;
    const char* error;
  };
  const Case cases[] = {
      {"fe80::1", "", 1, "invalid IP address: fe80::1"},
      {"10.0.0", "", 1, "invalid IP address: 10.0.0"},
      {"10.0.0.1", "255.255.255", 1, "invalid subnet mask: 255.255.255"},
      {"10.0.0.1", "255.255.255.254", 1,
       "subnet mask 255.255.255.254 leaves fewer than two host addresses, every address is a "
       "network or broadcast address"},
      {"10.0.0.1", "255.255.255.255", 1,
       "subnet mask 255.255.255.255 leaves fewer than two host addresses, every address is a "
       "network or broadcast address"},
      {"10.0.0.1", "127.255.255.255", 1,
       "subnet mask 127.255.255.255 leaves fewer than two host addresses, every address is a "
       "network or broadcast address"},
      // The two host bits are the highest: every address up to 63.255.255.255
      // is a network address.
      {"10.0.0.1", "63.255.255.255", 3,
       "no 3 usable addresses within 65536 addresses from 10.0.0.1 under subnet mask "
       "63.255.255.255"},
  };
  for (const Case& c : cases) {
    auto ips = GenContinuousIPs(c.start, c.mask, c.count);
    ASSERT_FALSE(ips.has_value()) << c.start << " " << c.mask;
    EXPECT_EQ(ips.error(), c.error);
  }
}

TEST(GetNetworkAndBroadcastIPsTest, MasksByteByByte) {
  auto bounds = getNetworkAndBroadcastIPs(IPv4({192, 168, 1, 77}), "255.255.255.0");
  ASSERT_TRUE(bounds.has_value());
  EXPECT_EQ(bounds->first, IPv4({192, 168, 1, 0}));
  EXPECT_EQ(bounds->second, IPv4({192, 168, 1, 255}));
  bounds = getNetworkAndBroadcastIPs(IPv4({10, 1, 2, 3}), "255.0.255.0");
  ASSERT_TRUE(bounds.has_value());
  EXPECT_EQ(bounds->first, IPv4({10, 0, 2, 0}));
  EXPECT_EQ(bounds->second, IPv4({10, 255, 2, 255}));
  EXPECT_EQ(getNetworkAndBroadcastIPs(IPv4({10, 1, 2, 3}), "x").error(), "invalid subnet mask: x");
}

}  // namespace
}  // namespace quellith::continuous_ip
