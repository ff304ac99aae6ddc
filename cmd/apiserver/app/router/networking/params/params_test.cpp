// The address runs of add-continuous-nodes and delete-continuous-nodes as
// the routes read them. Pure functions: nothing is sent to these addresses.
#include "cmd/apiserver/app/router/networking/params/params.h"

#include <gtest/gtest.h>

namespace quellith::router::networking {
namespace {

struct RunCase {
  const char* what;
  restful::QueryValues query;
  std::vector<std::string> ips;  // the run, all of one type
  std::string type = "server";
  std::string error;  // set: the run is refused with this text
};

TEST(ContinuousNodesTest, QueryToNodeRun) {
  const std::string out_of_range =
      "input params node-num={} out of range, please input int in [0, 256].";
  auto range = [&](const char* n) {
    std::string text = out_of_range;
    text.replace(text.find("{}"), 2, n);
    return text;
  };
  const std::vector<RunCase> cases = {
      {"the example under a mask",
       {{"node-ip", {"192.168.1.253"}}, {"subnet-mask", {"255.255.255.0"}}, {"node-num", {"4"}}},
       {"192.168.1.253", "192.168.1.254", "192.168.2.1", "192.168.2.2"}},
      {"the example without a mask",
       {{"node-ip", {"192.168.1.253"}}, {"node-num", {"4"}}},
       {"192.168.1.253", "192.168.1.254", "192.168.1.255", "192.168.2.0"}},
      {"node-num absent: the start", {{"node-ip", {"10.0.0.7"}}}, {"10.0.0.7"}},
      {"node-num absent under a mask: the first usable address",
       {{"node-ip", {"10.0.0.255"}}, {"subnet-mask", {"255.255.255.0"}}},
       {"10.0.1.1"}},
      {"node-num 0: no node", {{"node-ip", {"10.0.0.7"}}, {"node-num", {"0"}}}, {}},
      {"node-type end-side",
       {{"node-ip", {"10.0.0.7"}}, {"node-type", {"end-side"}}, {"node-num", {"2"}}},
       {"10.0.0.7", "10.0.0.8"},
       "end-side"},
      // The command-line client sends the key empty when no type is given.
      {"node-type empty", {{"node-ip", {"10.0.0.7"}}, {"node-type", {""}}}, {"10.0.0.7"}},
      {"the first of repeated values",
       {{"node-ip", {"10.0.0.7", "10.9.9.9"}}, {"node-num", {"1", "5"}}},
       {"10.0.0.7"}},
      {"after 255.255.255.255 comes 0.0.0.0",
       {{"node-ip", {"255.255.255.255"}}, {"node-num", {"2"}}},
       {"255.255.255.255", "0.0.0.0"}},
      {"node-ip absent",
       {{"node-num", {"2"}}},
       {},
       "server",
       "please input params node-ip, which node will been start add to networking."},
      {"node-type unknown",
       {{"node-ip", {"10.0.0.7"}}, {"node-type", {"desktop"}}},
       {},
       "server",
       "your input --node-type=desktop error, node type must in [\"server\", \"end-side\"], please "
       "check."},
      {"node-num not a number",
       {{"node-ip", {"10.0.0.7"}}, {"node-num", {"two"}}},
       {},
       "server",
       "input params node-num type failed, please input int, parsing \"two\": invalid syntax"},
      {"node-num negative",
       {{"node-ip", {"10.0.0.7"}}, {"node-num", {"-1"}}},
       {},
       "server",
       range("-1")},
      {"node-num 257",
       {{"node-ip", {"10.0.0.7"}}, {"node-num", {"257"}}},
       {},
       "server",
       range("257")},
      {"node-num past 64 bits",
       {{"node-ip", {"10.0.0.7"}}, {"node-num", {"99999999999999999999"}}},
       {},
       "server",
       "input params node-num type failed, please input int, parsing \"99999999999999999999\": "
       "value out of range"},
      {"an IPv6 start", {{"node-ip", {"fe80::1"}}}, {}, "server", "invalid IP address: fe80::1"},
      {"mask /31",
       {{"node-ip", {"10.0.0.7"}}, {"subnet-mask", {"255.255.255.254"}}},
       {},
       "server",
       "subnet mask 255.255.255.254 leaves fewer than two host addresses, every address is a "
       "network or broadcast address"},
      {"mask /32",
       {{"node-ip", {"10.0.0.7"}}, {"subnet-mask", {"255.255.255.255"}}},
       {},
       "server",
       "subnet mask 255.255.255.255 leaves fewer than two host addresses, every address is a "
       "network or broadcast address"},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto nodes = getContinuousNodes(c.query);
    if (!c.error.empty()) {
      ASSERT_FALSE(nodes.has_value());
      EXPECT_EQ(nodes.error(), c.error);
      continue;
    }
    ASSERT_TRUE(nodes.has_value()) << nodes.error();
    std::vector<std::string> ips;
    for (const v1::Node& node : *nodes) {
      ips.push_back(node.IP);
      EXPECT_EQ(node.NodeType, c.type);
    }
    EXPECT_EQ(ips, c.ips);
  }
  // The bound itself is accepted.
  auto bound = getContinuousNodes({{"node-ip", {"10.0.0.0"}}, {"node-num", {"256"}}});
  ASSERT_TRUE(bound.has_value()) << bound.error();
  EXPECT_EQ(bound->size(), 256u);
  EXPECT_EQ(bound->back().IP, "10.0.0.255");
}

TEST(ContinuousNodesTest, ActingUserIsTheFirstValueWhenPresent) {
  EXPECT_EQ(ActingUser({}), std::nullopt);
  EXPECT_EQ(ActingUser({{"user", {""}}}), std::optional<std::string>(""));
  EXPECT_EQ(ActingUser({{"user", {"bob", "eve"}}}), std::optional<std::string>("bob"));
}

}  // namespace
}  // namespace quellith::router::networking
