// The summary of node records and the member list as the user interface
// shows them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "pkg/api/v1/json.h"
#include "pkg/externalapiserver/networking-info/networking_info.h"

namespace quellith::networkinginfo {
namespace {

const bool kZoneSet = [] {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  return true;
}();

TEST(ConversionsTest, SummaryCountsNodesAndKeepsModelsAndFactoriesOnce) {
  auto nodes = v1::FromJson<std::vector<v1::NodeResource>>(R"([
    {"status":{"models":["bert","resnet"],"capacity":{"devices":[
      {"type":"gpu","factory":"acme"},{"type":"npu","factory":"zeta"},{"type":"gpu","factory":"acme"}]}}},
    {"status":{"models":["resnet"],"capacity":{"devices":[
      {"type":"gpu","factory":"beta"},{"type":"gpu","factory":"acme"}]}}},
    {"status":{"models":["llama","bert"]}}])");
  ASSERT_TRUE(nodes.has_value()) << nodes.error();
  NetworkingInfo info = calNetworkingInfo(*nodes);
  EXPECT_EQ(info.NodeTotal, 3);
  EXPECT_EQ(info.DevicesInfo, (std::map<std::string, std::vector<std::string>>{
                                  {"gpu", {"acme", "beta"}}, {"npu", {"zeta"}}}));
  std::sort(info.Models.begin(), info.Models.end());
  EXPECT_EQ(info.Models, (std::vector<std::string>{"bert", "llama", "resnet"}));
  EXPECT_EQ(v1::ToJson(NetworkingInfo{}), "{}");
}

TEST(ConversionsTest, MemberListPutsTheLocalNodeFirst) {
  ASSERT_TRUE(kZoneSet);
  auto row = [](std::string ip, std::optional<std::string> status,
                std::optional<std::string> reason) {
    database::DBNetworkingNode node;
    node.IP = std::move(ip);
    node.NodeType = "server";
    node.HostName = "h-" + node.IP;
    node.Status = std::move(status);
    node.Reason = std::move(reason);
    node.Model.UpdatedAt = *v1::Time::ParseRFC3339("2024-05-01T08:00:00.25Z");
    return node;
  };
  const std::vector<database::DBNetworkingNode> rows = {
      row("10.0.0.1", "Ready", std::nullopt), row("10.0.0.2", "Running", "probe failed"),
      row("10.0.0.3", std::nullopt, ""), row("10.0.0.4", "Ready", std::nullopt)};
  EXPECT_EQ(
      v1::ToJson(convetNetworkingNodes("10.0.0.3", rows)),
      R"([{"nodeIp":"10.0.0.3","nodeType":"server","hostname":"h-10.0.0.3","status":"Failed",)"
      R"("updateTime":"2024-05-01 08:00:00.25 +0000 UTC"},)"
      R"({"nodeIp":"10.0.0.1","nodeType":"server","hostname":"h-10.0.0.1","status":"Running",)"
      R"("updateTime":"2024-05-01 08:00:00.25 +0000 UTC"},)"
      R"({"nodeIp":"10.0.0.2","nodeType":"server","hostname":"h-10.0.0.2","status":"Failed",)"
      R"("reason":"probe failed","updateTime":"2024-05-01 08:00:00.25 +0000 UTC"},)"
      R"({"nodeIp":"10.0.0.4","nodeType":"server","hostname":"h-10.0.0.4","status":"Running",)"
      R"("updateTime":"2024-05-01 08:00:00.25 +0000 UTC"}])");
}

TEST(ConversionsTest, CreateResultLeavesOutEmptyKeys) {
  EXPECT_EQ(v1::ToJson(CreateResult{}), "{}");
  EXPECT_EQ(v1::ToJson(CreateResult{{"10.0.0.2"}, {{"10.0.0.3", "no"}}}),
            R"({"success":["10.0.0.2"],"failed":{"10.0.0.3":"no"}})");
}

}  // namespace
}  // namespace quellith::networkinginfo
