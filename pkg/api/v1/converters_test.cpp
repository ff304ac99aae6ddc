#include "pkg/api/v1/converters.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pkg/api/v1/json.h"
#include "pkg/api/v1/text_format.h"
#include "test/values.h"

namespace quellith::v1 {
namespace {

using ::testing::StartsWith;

using fixtures::Q;

TEST(ConvertersTest, Labels) {
  EXPECT_EQ(ConvertLabels2String(std::nullopt), "null");
  EXPECT_EQ(ConvertLabels2String(Labels{}), "{}");
  EXPECT_EQ(ConvertLabels2String(Labels{{"b", "2"}, {"a", "1"}}), R"({"a":"1","b":"2"})");
  EXPECT_EQ(ConvertLabels2String(Labels{{"k", "<a&b>"}}), R"({"k":"\u003ca\u0026b\u003e"})");

  auto labels = ConvertString2Labels(R"({"b":"2","a":"<"})");
  ASSERT_TRUE(labels.has_value()) << labels.error();
  EXPECT_EQ(*labels, (Labels{{"a", "<"}, {"b", "2"}}));
  EXPECT_EQ(ConvertString2Labels(ConvertLabels2String(*labels)), labels);
  EXPECT_EQ(ConvertString2Labels("{}"), Labels{});
  EXPECT_EQ(ConvertString2Labels("null"), Labels{});
}

TEST(ConvertersTest, ListsAndModels) {
  EXPECT_EQ(ConvertLists2String({"a@x.io", "b&c"}), R"(["a@x.io","b\u0026c"])");
  EXPECT_EQ(ConvertLists2String({}), "[]");
  EXPECT_EQ(ConvertString2Lists(R"(["a","b"])"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(ConvertString2Lists("[]"), std::vector<std::string>{});
  EXPECT_EQ(ConvertString2Models(R"(["resnet","bert"])"),
            (std::vector<std::string>{"resnet", "bert"}));
}

TEST(ConvertersTest, NodesAndMembers) {
  EXPECT_EQ(ConvertNodes2String({Node{.IP = "10.0.0.1", .NodeType = "server"},
                                 Node{.IP = "10.0.0.2", .NodeType = "end-side"}}),
            R"([{"ip":"10.0.0.1","node_type":"server"},{"ip":"10.0.0.2","node_type":"end-side"}])");
  EXPECT_EQ(ConvertNodes2String({}), "[]");

  const Node node{.IP = "10.0.0.3", .NodeType = "server"};
  EXPECT_EQ(String(node), R"({"ip":"10.0.0.3","node_type":"server"})");
  EXPECT_EQ(String(Node{}), R"({"ip":"","node_type":""})");

  NodeCommon member;
  member.Node = node;
  member.HostName = "host-1";
  member.Status = "Ready";
  member.LastVersion = 3;
  EXPECT_EQ(String(member), R"({"ip":"10.0.0.3","node_type":"server"})");
}

TEST(ConvertersTest, ResourceSets) {
  const ResourceSets amount{
      .CPU = Q("1500m"),
      .Memory = Q("2Gi"),
      .Devices = {
          DeviceInfo{.Type = "GPU", .Factory = "acme", .Core = Q("1"), .DeviceMemory = Q("8Gi")}}};
  const std::string text =
      R"({"cpu":"1500m","memory":"2Gi","devices":[{"type":"GPU","factory":"acme","core":"1","deviceMemory":"8Gi"}]})";
  EXPECT_EQ(String(amount), text);
  EXPECT_EQ(ConvertString2Resource(text), amount);
  EXPECT_EQ(String(ResourceSets{}), "{}");
  EXPECT_EQ(ConvertString2Resource(R"({"cpu":2,"memory":null})"), (ResourceSets{.CPU = Q("2")}));
}

TEST(ConvertersTest, RestrictionsAndTolerations) {
  const std::vector<Restriction> restrictions{
      Restriction{.Conditions = {{"zone", "b"}, {"arch", "arm64"}}}, Restriction{}};
  const std::string text = R"([{"conditions":{"arch":"arm64","zone":"b"}},{}])";
  EXPECT_EQ(ConvertRestriction2String(restrictions), text);
  EXPECT_EQ(ConvertRestriction2String({}), "[]");
  EXPECT_EQ(ConvertString2Restriction(text), restrictions);

  EXPECT_EQ(ConvertTolerations2String({}), "{}");
  EXPECT_EQ(ConvertTolerations2String({{"b", "1"}, {"a", "&"}}), R"({"a":"\u0026","b":"1"})");

  auto absent = ConvertStringTolerations(std::nullopt);
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->has_value());
  auto empty = ConvertStringTolerations(std::string("{}"));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, std::optional<Labels>(Labels{}));
  auto some = ConvertStringTolerations(std::string(R"({"k":"v"})"));
  ASSERT_TRUE(some.has_value());
  EXPECT_EQ(*some, std::optional<Labels>(Labels{{"k", "v"}}));
}

TEST(ConvertersTest, UtilizationScheduleOwnerAction) {
  const ResourcesUtil util{
      .CpuUtil = 50.5,
      .MemUtil = 20,
      .DevicesUtil = {DeviceUtil{
          .Type = "GPU", .Factory = "acme", .Uuid = "u1", .CoreUtil = 30, .MemUtil = 40}}};
  const std::string util_text =
      R"({"cpuUtil":50.5,"memUtil":20,"devicesUtil":[{"type":"GPU","factory":"acme","uuid":"u1","coreUtil":30,"memUtil":40}]})";
  EXPECT_EQ(String(util), util_text);
  EXPECT_EQ(ConvertString2ResourcesUtil(util_text), util);
  EXPECT_EQ(String(ResourcesUtil{}), "{}");

  const std::vector<ScheduleInfo> schedule{ScheduleInfo{
      .TaskName = "job-0", .IP = "10.0.0.2", .Resources = ResourceSets{.CPU = Q("1")}}};
  const std::string schedule_text =
      R"([{"taskName":"job-0","ip":"10.0.0.2","resources":{"cpu":"1"}}])";
  EXPECT_EQ(ConvertScheduleInfo2String(schedule), schedule_text);
  EXPECT_EQ(ConvertString2ScheduleInfoList(schedule_text), schedule);

  const Owner owner{.JobName = "job", .TaskNums = 1, .HostIps = {"10.0.0.2"}};
  const std::string owner_text = R"({"jobName":"job","taskNums":1,"hostIps":["10.0.0.2"]})";
  EXPECT_EQ(String(owner), owner_text);
  EXPECT_EQ(ConvertString2Owner(owner_text), owner);
  EXPECT_EQ(String(Owner{}), "{}");

  ResourceAction action{
      .Action = "delete", .Kind = "Node", .Name = "10.0.0.1", .FieldPath = "metadata.labels"};
  action.Content.text = R"(["a","b"])";
  EXPECT_EQ(
      String(action),
      R"({"action":"delete","kind":"Node","name":"10.0.0.1","fieldPath":"metadata.labels","content":["a","b"]})");
}

// Every reading converter refuses the empty text (which is not JSON) and a
// value of the wrong kind, wrapping the codec's error in its fixed text.
TEST(ConvertersTest, ReadersWrapTheCodecError) {
  auto error_of = [](const auto& result) -> std::string {
    return result.has_value() ? std::string("<no error>") : result.error().text();
  };
  const struct {
    const char* name;
    std::function<std::string(std::string_view)> read;
    std::string wrap;
    const char* wrong_kind;
  } cases[] = {
      {"ConvertString2Lists", [&](auto t) { return error_of(ConvertString2Lists(t)); },
       "convert string to lists error, ", R"(["a",1])"},
      {"ConvertString2Labels", [&](auto t) { return error_of(ConvertString2Labels(t)); },
       "convert labels string to map failed, ", R"({"a":1})"},
      {"ConvertString2Resource", [&](auto t) { return error_of(ConvertString2Resource(t)); },
       "convert string to resources failed, ", R"({"cpu":"two"})"},
      {"ConvertString2Restriction", [&](auto t) { return error_of(ConvertString2Restriction(t)); },
       "convert string to restriction failed, ", R"({"conditions":{}})"},
      {"ConvertStringTolerations",
       [&](auto t) { return error_of(ConvertStringTolerations(std::string(t))); },
       "convert string to restriction failed, ", R"(["a"])"},
      {"ConvertString2ResourcesUtil",
       [&](auto t) { return error_of(ConvertString2ResourcesUtil(t)); }, "",
       R"({"cpuUtil":"high"})"},
      {"ConvertString2Models", [&](auto t) { return error_of(ConvertString2Models(t)); },
       "convert string to models error, ", R"("resnet")"},
      {"ConvertString2ScheduleInfoList",
       [&](auto t) { return error_of(ConvertString2ScheduleInfoList(t)); },
       "convert string to scheduleResult info failed, ", R"([{"ip":1}])"},
      {"ConvertString2Owner", [&](auto t) { return error_of(ConvertString2Owner(t)); },
       "convert string to owner failed, ", R"({"taskNums":"1"})"},
  };
  for (const auto& c : cases) {
    for (std::string_view text : {std::string_view(""), std::string_view(c.wrong_kind)}) {
      EXPECT_THAT(c.read(text), StartsWith(c.wrap + "json: ")) << c.name << " of '" << text << "'";
    }
  }
  // The utilisation reader passes the codec's error on unchanged.
  EXPECT_EQ(ConvertString2ResourcesUtil(R"({"cpuUtil":"high"})").error(),
            FromJson<ResourcesUtil>(R"({"cpuUtil":"high"})").error());
}

TEST(ConvertersTest, RecordsFormatAsTheirJsonText) {
  const Node node{.IP = "10.0.0.1", .NodeType = "server"};
  EXPECT_EQ(fmt::format("node {}", node), R"(node {"ip":"10.0.0.1","node_type":"server"})");
  EXPECT_EQ(fmt::format("{}", NodeCommon{.Node = node, .HostName = "h"}), String(node));
  EXPECT_EQ(fmt::format("{}", ResourceSets{.CPU = Q("2")}), R"({"cpu":"2"})");
  EXPECT_EQ(fmt::format("{}", Owner{.JobName = "j"}), R"({"jobName":"j"})");
  EXPECT_EQ(fmt::format("{}", ResourcesUtil{.CpuUtil = 1}), R"({"cpuUtil":1})");
  EXPECT_EQ(fmt::format("{}", ResourceAction{.Action = "add"}), R"({"action":"add"})");
}

}  // namespace
}  // namespace quellith::v1
