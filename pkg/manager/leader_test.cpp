#include "pkg/manager/leader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "util/log/log_capture.h"

namespace quellith::manager {
namespace {

using ::testing::HasSubstr;

v1::DBNetworkingNode LeaderMember(std::string ip, std::string type, std::optional<int> order) {
  v1::DBNetworkingNode member;
  member.IP = std::move(ip);
  member.NodeType = std::move(type);
  member.RelativeOrder = order;
  return member;
}

TEST(IsLeader, TakesTheFirstOrderZeroMemberWhenItIsHealthy) {
  const std::string self = "198.18.0.1";
  struct Case {
    const char* name;
    std::string node_type;
    Members members;
    std::vector<std::string> silent;  // IPs whose probe finds the scheduler silent
    bool want;
    std::vector<std::string> probed;
    const char* log;  // a line the call logs, or ""
  };
  const Case cases[] = {
      {"no members", "server", {}, {}, false, {}, ""},
      {"end-side node",
       "end-side",
       {LeaderMember(self, "end-side", 0)},
       {},
       false,
       {},
       "local ip=198.18.0.1 node_type=end-side, not a leader, not need to sync resources to all "
       "nodes."},
      {"member without order before this node",
       "server",
       {LeaderMember("198.18.0.9", "server", std::nullopt), LeaderMember(self, "server", 0)},
       {},
       true,
       {self},
       ""},
      {"another healthy server leads",
       "server",
       {LeaderMember("198.18.0.2", "server", 0), LeaderMember(self, "server", 1)},
       {},
       false,
       {"198.18.0.2"},
       ""},
      {"this node with a silent heartbeat",
       "server",
       {LeaderMember(self, "server", 0)},
       {self},
       false,
       {self},
       "leader servers is not healthz, scheduler unhealthz, please check..."},
      {"same IP, other node type",
       "server",
       {LeaderMember(self, "end-side", 0)},
       {},
       false,
       {self},
       ""},
      {"two order-0 rows, only the first counts",
       "server",
       {LeaderMember("198.18.0.3", "server", 0), LeaderMember(self, "server", 0)},
       {"198.18.0.3"},
       false,
       {"198.18.0.3"},
       "leader servers is not healthz"},
      {"no order-0 member", "server", {LeaderMember(self, "server", 1)}, {}, false, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log::LogCapture logs;
    std::vector<std::string> probed;
    const Probe probe = [&](const std::string& ip) {
      probed.push_back(ip);
      for (const auto& silent : c.silent) {
        if (silent == ip) return healthz::HealthSummary{"Running", "3/4", "scheduler unhealthz"};
      }
      return healthz::HealthSummary{"Ready", "4/4", ""};
    };
    EXPECT_EQ(isLeader(self, c.node_type, c.members, probe), c.want);
    EXPECT_EQ(probed, c.probed);
    if (*c.log != '\0') EXPECT_THAT(logs.Text(), HasSubstr(c.log));
  }
}

}  // namespace
}  // namespace quellith::manager
