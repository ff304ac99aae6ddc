// The range walk and its limits, over a connector that opens no socket. The
// process still moves into a network namespace of its own first, so that no
// connection could leave the machine whatever the code does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <stop_token>

#include "pkg/externalapiserver/scan-nodes/range_scan.h"
#include "pkg/externalapiserver/scan-nodes/scan_nodes.h"
#include "pkg/externalapiserver/scan-nodes/testing_connector.h"
#include "test/netns/isolate.h"

namespace quellith::scannodes {
namespace {

using ::testing::HasSubstr;
using testing::RecordingConnector;

std::vector<Ipv4Range> Ranges(const std::vector<std::string>& prefixes) {
  auto ranges = ParseScanRanges(prefixes);
  EXPECT_TRUE(ranges) << ranges.error();
  return ranges.value_or(std::vector<Ipv4Range>{});
}

class RangeWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!nettest::IsolateNetwork()) GTEST_SKIP() << "needs root to scan in a network of its own";
  }
};

TEST_F(RangeWalkTest, WalkAndLimits) {
  struct Case {
    std::string name;
    std::string start, end;
    std::optional<std::vector<std::string>> allowed;  // none: the defaults
    std::string error;                                // "" when the walk runs
    uint64_t addresses = 0;
    size_t workers = 0;
    std::string last_address;
  };
  const std::vector<Case> cases = {
      {"one address", "127.0.0.5", "127.0.0.5", {{"127.0.0.0/8"}}, "", 1, 1, "127.0.0.5"},
      {"512 addresses", "127.0.0.0", "127.0.1.255", {{"127.0.0.0/8"}}, "", 512, 256, "127.0.1.255"},
      {"IPv4 in IPv6 form",
       "::ffff:127.0.0.1",
       "127.0.0.2",
       {{"127.0.0.0/8"}},
       "",
       2,
       2,
       "127.0.0.2"},
      {"walk ends at the last address",
       "255.255.255.250",
       "255.255.255.255",
       {{"255.255.255.0/24"}},
       "",
       6,
       6,
       "255.255.255.255"},
      {"65536 addresses",
       "10.0.0.0",
       "10.0.255.255",
       {{"10.0.0.0/8"}},
       "",
       65536,
       256,
       "10.0.255.255"},
      {"touching allowed ranges",
       "127.0.0.0",
       "127.0.1.255",
       {{"127.0.1.0/24", "127.0.0.0/24"}},
       "",
       512,
       256,
       "127.0.1.255"},
      {"default ranges: private", "192.168.7.0", "192.168.7.255", std::nullopt, "", 256, 256,
       "192.168.7.255"},
      {"start after end", "127.0.0.9", "127.0.0.8", {{"127.0.0.0/8"}}, std::string(kStartAfterEnd)},
      {"IPv6 start", "::1", "127.0.0.8", {{"127.0.0.0/8"}}, std::string(kInvalidIP)},
      {"not an address", "127.0.0.1", "127.0.0.x", {{"127.0.0.0/8"}}, std::string(kInvalidIP)},
      {"65537 addresses",
       "10.0.0.0",
       "10.1.0.0",
       {{"10.0.0.0/8"}},
       "scan range 10.0.0.0-10.1.0.0 holds 65537 addresses, more than the 65536 a scan may "
       "cover."},
      {"reaching outside",
       "127.255.255.250",
       "128.0.0.5",
       {{"127.0.0.0/8"}},
       "scan range 127.255.255.250-128.0.0.5 reaches outside the allowed scan ranges "
       "[127.0.0.0/8] (setting scan-ranges)."},
      {"gap between allowed ranges",
       "127.0.0.0",
       "127.0.2.255",
       {{"127.0.0.0/24", "127.0.2.0/24"}},
       "scan range 127.0.0.0-127.0.2.255 reaches outside the allowed scan ranges [127.0.0.0/24 "
       "127.0.2.0/24] (setting scan-ranges)."},
      {"default ranges: public address", "8.8.8.8", "8.8.8.8", std::nullopt,
       "scan range 8.8.8.8-8.8.8.8 reaches outside the allowed scan ranges"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingConnector connector;
    ScanSettings settings;
    if (c.allowed) settings.allowed_ranges = Ranges(*c.allowed);
    settings.connector = &connector;
    auto scanned = scanIPRange(c.start, c.end, settings);
    if (!c.error.empty()) {
      ASSERT_FALSE(scanned);
      EXPECT_THAT(scanned.error(), ::testing::StartsWith(c.error));
      EXPECT_TRUE(connector.attempts.empty());
      continue;
    }
    ASSERT_TRUE(scanned) << scanned.error();
    EXPECT_EQ(connector.attempts.size(), 4 * c.addresses);
    EXPECT_EQ(connector.peak_in_flight, 4 * c.workers);
    // Every address once on each of the four ports, nothing outside.
    std::map<uint32_t, std::multiset<int>> ports;
    for (const auto& attempt : connector.attempts) ports[attempt.address].insert(attempt.port);
    EXPECT_EQ(ports.size(), c.addresses);
    for (const auto& [address, seen] : ports) {
      ASSERT_EQ(seen, (std::multiset<int>{10200, 10201, 10202, 10203})) << FormatIPv4(address);
    }
    EXPECT_EQ(FormatIPv4(ports.rbegin()->first), c.last_address);
    EXPECT_EQ(FormatIPv4(ports.begin()->first), FormatIPv4(*ParseIPv4(c.start)));
    EXPECT_TRUE(scanned->hits.empty());
    EXPECT_EQ(scanned->failed.size(), c.addresses);
  }
}

TEST_F(RangeWalkTest, CheckTextsAndHits) {
  RecordingConnector connector;
  // .1 answers on every port, .2 on all but the agent's, .3 on none.
  connector.outcome = [](uint32_t address, int port) -> std::optional<std::string> {
    const auto last = address & 0xff;
    if (last == 1 || (last == 2 && port != 10203)) return std::nullopt;
    return "no route " + std::to_string(port);
  };
  ScanSettings settings;
  settings.allowed_ranges = Ranges({"127.0.0.0/8"});
  settings.connector = &connector;
  auto scanned = scanIPRange("127.0.0.1", "127.0.0.3", settings);
  ASSERT_TRUE(scanned) << scanned.error();
  EXPECT_EQ(scanned->hits, std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(scanned->failed,
            (std::map<std::string, std::string>{
                {"127.0.0.2", "agent server connect failed, no route 10203\n"},
                {"127.0.0.3",
                 "apiserver server connect failed, no route 10200\n; networking server connect "
                 "failed, no route 10201\n; agent server connect failed, no route 10203\n; "
                 "scheduler server connect failed, no route 10202\n"}}));
}

TEST_F(RangeWalkTest, StoppedScanStartsNothingAfterTheStop) {
  std::stop_source stop;
  RecordingConnector connector;
  constexpr size_t kStopAfter = 10;  // in the middle of the third address
  connector.after_start = [&](size_t started) {
    if (started == kStopAfter) stop.request_stop();
  };
  ScanSettings settings;
  settings.allowed_ranges = Ranges({"127.0.0.0/8"});
  settings.connector = &connector;
  settings.stop = stop.get_token();
  auto scanned = ScanNodes("127.0.0.0", "127.0.1.255", settings);
  ASSERT_FALSE(scanned);
  EXPECT_EQ(scanned.error(), kScanStopped);
  EXPECT_EQ(connector.attempts.size(), kStopAfter);

  // A deadline that has passed before the scan starts: nothing at all.
  RecordingConnector late;
  settings.stop = {};
  settings.connector = &late;
  settings.deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  scanned = ScanNodes("127.0.0.0", "127.0.0.255", settings);
  ASSERT_FALSE(scanned);
  EXPECT_EQ(scanned.error(), kScanStopped);
  EXPECT_TRUE(late.attempts.empty());
}

TEST(ScanRangesTest, PrefixesAndCover) {
  struct Case {
    std::string text;
    std::optional<Ipv4Range> range;
  };
  const std::vector<Case> cases = {
      {"10.0.0.0/8", Ipv4Range{0x0a000000, 0x0affffff}},
      {"10.1.2.3/8", Ipv4Range{0x0a000000, 0x0affffff}},
      {"0.0.0.0/0", Ipv4Range{0, 0xffffffff}},
      {"192.168.1.7/32", Ipv4Range{0xc0a80107, 0xc0a80107}},
      {"10.0.0.0/33", std::nullopt},
      {"10.0.0.0/-1", std::nullopt},
      {"10.0.0.0/", std::nullopt},
      {"10.0.0.0", std::nullopt},
      {"10.0.0/8", std::nullopt},
      {"fd00::/8", std::nullopt},
      {"10.0.0.0/8x", std::nullopt},
      {"010.0.0.0/8", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = ParseIPv4Prefix(c.text);
    ASSERT_EQ(parsed.has_value(), c.range.has_value());
    if (parsed) {
      EXPECT_EQ(*parsed, *c.range);
    } else {
      EXPECT_EQ(parsed.error(),
                "invalid scan range \"" + c.text + "\", want an IPv4 prefix such as 10.0.0.0/8.");
    }
  }
  EXPECT_FALSE(ParseScanRanges({"127.0.0.0/8", "nonsense"}));

  const auto all = Ranges({"0.0.0.0/0"});
  EXPECT_TRUE(RangeCovered({0, 0xffffffff}, all));
  EXPECT_TRUE(RangeCovered({0xfffffff0, 0xffffffff}, Ranges({"255.255.255.0/24"})));
  EXPECT_FALSE(RangeCovered({0x0a000000, 0x0a000000}, {}));
  // Overlapping and nested pieces, listed out of order.
  EXPECT_TRUE(RangeCovered(*ParseIPv4Prefix("10.0.0.0/16"),
                           Ranges({"10.0.128.0/17", "10.0.0.0/18", "10.0.0.0/17", "10.0.1.0/24"})));
  EXPECT_FALSE(
      RangeCovered(*ParseIPv4Prefix("10.0.0.0/16"), Ranges({"10.0.128.0/17", "10.0.0.0/18"})));
}

// The default list names each range once: the loopback interface's subnet
// is the listed 127.0.0.0/8, and other interfaces inside a listed range
// add nothing.
TEST(ScanRangesTest, DefaultRangesAreListedOnce) {
  const std::vector<Ipv4Range> ranges = DefaultScanRanges();
  std::vector<std::string> shown;
  for (const auto& range : ranges) shown.push_back(FormatRange(range));
  EXPECT_EQ(std::count(shown.begin(), shown.end(), "127.0.0.0/8"), 1)
      << ::testing::PrintToString(shown);
  const std::set<std::string> distinct(shown.begin(), shown.end());
  EXPECT_EQ(distinct.size(), shown.size()) << ::testing::PrintToString(shown);
  // Every subnet of this host's interfaces stays allowed.
  auto subnets = InterfaceSubnets();
  ASSERT_TRUE(subnets.has_value()) << subnets.error();
  for (const auto& subnet : *subnets) EXPECT_TRUE(RangeCovered(subnet, ranges));
}

TEST(ScanNodesTest, SlashTwentyFourOfAnIp) {
  auto ends = genSomeNetworkStartAndEndIps("10.1.2.3");
  ASSERT_TRUE(ends);
  EXPECT_EQ(*ends, (std::pair<std::string, std::string>{"10.1.2.0", "10.1.2.255"}));
  for (const char* bad : {"10.1.2", "10.1.2.3.4", "", "fe80::1"}) {
    auto failed = genSomeNetworkStartAndEndIps(bad);
    ASSERT_FALSE(failed) << bad;
    EXPECT_EQ(failed.error(), kInvalidIP);
  }
  EXPECT_TRUE(isIPLessAndEqualThan("10.0.0.9", "10.0.0.10"));
  EXPECT_TRUE(isIPLessAndEqualThan("10.0.0.9", "10.0.0.9"));
  EXPECT_FALSE(isIPLessAndEqualThan("10.0.1.0", "10.0.0.255"));
  EXPECT_FALSE(isIPLessAndEqualThan("::1", "10.0.0.255"));
}

}  // namespace
}  // namespace quellith::scannodes
