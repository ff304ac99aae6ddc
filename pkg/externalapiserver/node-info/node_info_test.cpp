#include "pkg/externalapiserver/node-info/node_info.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "pkg/api/v1/json.h"
#include "pkg/api/v1/settings.h"

namespace quellith::nodeinfo {
namespace {

const bool kZoneSet = [] {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  return true;
}();

v1::NodeResource Record(const std::string& json) {
  auto node = v1::FromJson<v1::NodeResource>(json);
  EXPECT_TRUE(node.has_value()) << node.error();
  return node.value_or(v1::NodeResource{});
}

std::string Labels() {
  const std::string d = v1::LabelDomain();
  return R"({")" + d + R"(/host-name":"edge-1","host.)" + d + R"(/os":"linux","cpu.)" + d +
         R"(/arch":"arm64","cpu.)" + d + R"(/model-name":"Cortex-A76","other":"x"})";
}

TEST(NodeInfoTest, RecordWithCapacityUtilisationAndTwoDeviceClasses) {
  ASSERT_TRUE(kZoneSet);
  const auto node = Record(R"({"kind":"Node","metadata":{"name":"n","labels":)" + Labels() +
                           R"(},"spec":{"ip":"10.0.0.5","nodeType":"server"},"status":{
      "capacity":{"cpu":"8","memory":"16Gi","devices":[
        {"type":"gpu","factory":"acme","core":"1k","deviceMemory":"8Gi"},
        {"type":"gpu","factory":"acme","core":"1k","deviceMemory":"8Gi"},
        {"type":"npu","factory":"zeta","core":"500m"}]},
      "utilization":{"cpuUtil":12.5,"memUtil":0.00001,"devicesUtil":[
        {"type":"gpu","factory":"acme","uuid":"a","coreUtil":30},
        {"type":"gpu","factory":"acme","uuid":"b","coreUtil":45}]},
      "state":"Ready","models":["resnet","bert"],"reason":"",
      "timestamp":{"updatedTime":"2024-05-01T12:30:45.5Z"}}})");
  EXPECT_EQ(v1::ToJson(convertUINodesInfo(node)),
            R"({"nodeIp":"10.0.0.5","nodeType":"server","hostname":"edge-1",)"
            R"("operatingSystem":"linux","architecture":"arm64","cpu":"Cortex-A76",)"
            R"("cpuCore":"8","memory":"16Gi","devices":[)"
            R"({"type":"gpu","factory":"acme","core":"1k","memory":"8Gi","util":"37.50%"},)"
            R"({"type":"gpu","factory":"acme","core":"1k","memory":"8Gi","util":"37.50%"},)"
            R"({"type":"npu","factory":"zeta","core":"500m"}],)"
            R"("status":"Ready","models":["resnet","bert"],)"
            R"("updateTime":"2024-05-01 12:30:45.5 +0000 UTC","cpuUtil":"12.5%",)"
            R"("MemoryUtil":"1e-05%"})");
}

TEST(NodeInfoTest, RecordWithoutCapacityShowsOnlyAddressTypeAndLabels) {
  const auto node = Record(R"({"metadata":{"labels":)" + Labels() +
                           R"(},"spec":{"ip":"10.0.0.6","nodeType":"end-side"},"status":{
      "utilization":{"cpuUtil":50},"state":"Ready","models":["m"],"reason":"down"}})");
  EXPECT_EQ(v1::ToJson(convertUINodesInfo(node)),
            R"({"nodeIp":"10.0.0.6","nodeType":"end-side","hostname":"edge-1",)"
            R"("operatingSystem":"linux","architecture":"arm64","cpu":"Cortex-A76"})");
  // No labels at all: the label fields are empty and left out.
  EXPECT_EQ(v1::ToJson(convertUINodesInfo(Record(R"({"spec":{"ip":"10.0.0.7"}})"))),
            R"({"nodeIp":"10.0.0.7"})");
}

}  // namespace
}  // namespace quellith::nodeinfo
