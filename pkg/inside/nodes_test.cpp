// Nodes to rows and back: exact texts both ways, empty labels against empty
// taints, a soft-deleted node keeping its state, and unreadable texts.
#include "pkg/inside/nodes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/api/v1/json.h"
#include "test/values.h"
#include "util/db/row_string.h"

namespace quellith::inside {
namespace {

using ::testing::StartsWith;

using fixtures::At;
using fixtures::Q;

v1::NodeResource FullNode() {
  v1::NodeResource node;
  node.TypeMeta.Kind = "Node";
  node.ObjectMeta.Name = "10.0.0.1";
  node.ObjectMeta.ResourceVersion = 17;
  node.ObjectMeta.Labels = {{"duzed-quellith.io/node-type", "server"}, {"zone", "a"}};
  node.ObjectMeta.Taints = {{"dedicated", "gpu"}};
  node.Spec.IP = "10.0.0.1";
  node.Spec.NodeType = "server";
  node.Spec.Reserved = v1::ResourceSets{.CPU = Q("500m")};
  node.Status.Capacity = v1::ResourceSets{.CPU = Q("8"), .Memory = Q("16Gi")};
  node.Status.Available = v1::ResourceSets{.CPU = Q("6"), .Memory = Q("12Gi")};
  node.Status.Utilization = v1::ResourcesUtil{
      .CpuUtil = 25.5, .DevicesUtil = {{.Type = "GPU", .Uuid = "GPU-1", .CoreUtil = 40}}};
  node.Status.State = "Running";
  node.Status.Models = {"resnet50", "bert"};
  node.Status.Reason = "";
  node.Status.Message = "ok";
  return node;
}

TEST(NodeConvertTest, AFullNodeGivesTheRowTextsAndBack) {
  const database::DBNodeInfo row = ConvertNode2DBNode(FullNode()).value();
  EXPECT_EQ(
      db::RowString(row),
      R"({"ip":"10.0.0.1","nodeType":"server","resourceVersion":17,)"
      R"("models":"[\"resnet50\",\"bert\"]",)"
      R"("capacity":"{\"cpu\":\"8\",\"memory\":\"16Gi\"}",)"
      R"("reserved":"{\"cpu\":\"500m\"}",)"
      R"("available":"{\"cpu\":\"6\",\"memory\":\"12Gi\"}",)"
      R"("utilization":"{\"cpuUtil\":25.5,\"devicesUtil\":[{\"type\":\"GPU\",\"uuid\":\"GPU-1\",\"coreUtil\":40}]}",)"
      R"("status":"Running","reason":"",)"
      R"("labels":"{\"duzed-quellith.io/node-type\":\"server\",\"zone\":\"a\"}",)"
      R"("taints":"{\"dedicated\":\"gpu\"}","message":"ok"})");
  auto back = ConvertDBNode2NodeObject(row);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, FullNode());

  // A node with nothing but its address still states every reported field.
  v1::NodeResource bare;
  bare.ObjectMeta.Name = "10.0.0.9";
  EXPECT_EQ(db::RowString(ConvertNode2DBNode(bare).value()),
            R"({"ip":"10.0.0.9","models":"[]","status":"","reason":"","labels":"{}",)"
            R"("taints":"{}","message":""})");
  auto bare_back = ConvertDBNode2NodeObject(ConvertNode2DBNode(bare).value());
  ASSERT_TRUE(bare_back.has_value()) << bare_back.error();
  EXPECT_EQ(
      v1::ToJson(*bare_back),
      R"({"kind":"Node","metadata":{"name":"10.0.0.9"},"spec":{"ip":"10.0.0.9"},"status":{}})");
}

TEST(NodeConvertTest, EmptyLabelsAreNoneButEmptyTaintsFail) {
  database::DBNodeInfo row;
  row.IP = "10.0.0.1";
  row.Labels = "";
  auto node = ConvertDBNode2NodeObject(row);
  ASSERT_TRUE(node.has_value()) << node.error();
  EXPECT_TRUE(node->ObjectMeta.Labels.empty());
  EXPECT_EQ(
      v1::ToJson(*node),
      R"({"kind":"Node","metadata":{"name":"10.0.0.1"},"spec":{"ip":"10.0.0.1"},"status":{}})");

  row.Taints = "";
  auto failed = ConvertDBNode2NodeObject(row);
  ASSERT_FALSE(failed.has_value());
  EXPECT_THAT(failed.error(), StartsWith("convert labels string to map failed, "));

  // A row without an IP gives a node without a name.
  database::DBNodeInfo no_ip;
  no_ip.NodeType = "end-side";
  auto anonymous = ConvertDBNode2NodeObject(no_ip);
  ASSERT_TRUE(anonymous.has_value()) << anonymous.error();
  EXPECT_EQ(v1::ToJson(*anonymous),
            R"({"kind":"Node","metadata":{},"spec":{"nodeType":"end-side"},"status":{}})");

  auto none = ConvertDBNode2NodeObject(static_cast<const database::DBNodeInfo*>(nullptr));
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, std::nullopt);
}

TEST(NodeConvertTest, ASoftDeletedNodeKeepsItsStateAndGainsItsDeleteTime) {
  database::DBNodeInfo row = ConvertNode2DBNode(FullNode()).value();
  row.Model.CreatedAt = At("2024-05-01T10:00:00Z");
  row.Model.UpdatedAt = At("2024-05-01T10:00:00Z");
  row.Model.DeletedAt = At("2024-05-03T00:00:00.000000001Z");
  auto node = ConvertDBNode2NodeObject(row);
  ASSERT_TRUE(node.has_value()) << node.error();
  EXPECT_EQ(node->Status.State, "Running");
  ASSERT_TRUE(node->Status.Timestamp.has_value());
  EXPECT_EQ(v1::ToJson(*node->Status.Timestamp),
            R"({"createdTime":"2024-05-01T10:00:00Z","updatedTime":"2024-05-01T10:00:00Z",)"
            R"("deleteTime":"2024-05-03T00:00:00.000000001Z"})");
}

TEST(NodeConvertTest, UnreadableTextsFailInReadingOrder) {
  struct Case {
    std::optional<std::string> database::DBNodeInfo::*member;
    const char* text;
    const char* error;
  };
  const std::vector<Case> cases = {
      {&database::DBNodeInfo::Labels, "zone=a", "convert labels string to map failed, "},
      {&database::DBNodeInfo::Taints, "[]", "convert labels string to map failed, "},
      {&database::DBNodeInfo::Reserved, "x", "convert string to resources failed, "},
      {&database::DBNodeInfo::Capacity, "", "convert string to resources failed, "},
      {&database::DBNodeInfo::Available, R"({"memory":"lots"})",
       "convert string to resources failed, "},
      {&database::DBNodeInfo::Utilization, R"({"cpuUtil":"high"})", "json: "},
      {&database::DBNodeInfo::Models, "resnet", "convert string to models error, "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    database::DBNodeInfo row = ConvertNode2DBNode(FullNode()).value();
    row.*c.member = c.text;
    auto node = ConvertDBNode2NodeObject(row);
    ASSERT_FALSE(node.has_value());
    EXPECT_THAT(node.error(), StartsWith(c.error));
  }
  // Of two bad texts, the one read first is reported.
  database::DBNodeInfo row = ConvertNode2DBNode(FullNode()).value();
  row.Models = "x";
  row.Capacity = "y";
  auto node = ConvertDBNode2NodeObject(row);
  ASSERT_FALSE(node.has_value());
  EXPECT_THAT(node.error(), StartsWith("convert string to resources failed, "));
}

}  // namespace
}  // namespace quellith::inside
