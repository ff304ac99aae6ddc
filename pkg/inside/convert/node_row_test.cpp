#include "pkg/inside/convert/node_row.h"

#include <gtest/gtest.h>

#include "pkg/api/v1/json.h"
#include "test/assert_ok.h"
#include "test/values.h"

namespace quellith::convert {
namespace {

using fixtures::IsOk;
using fixtures::Q;

TEST(ConvertNodeObject2DBNode, WritesWhatTheNodeSyncTakes) {
  struct Case {
    const char* name;
    v1::NodeResource node;
    std::string row_json;
  };
  v1::NodeResource bare;
  bare.ObjectMeta.Name = "198.18.0.2";
  bare.Spec.NodeType = "end-side";

  v1::NodeResource full = bare;
  full.Spec.NodeType = "server";
  full.Spec.Reserved = v1::ResourceSets{.CPU = Q("1"), .Memory = Q("1Gi")};
  full.ObjectMeta.Labels = {{"b", "2"}, {"a", "1"}};
  full.ObjectMeta.Taints = {{"t", "x"}};
  full.Status.Capacity = v1::ResourceSets{.CPU = Q("4")};
  full.Status.Available = v1::ResourceSets{.CPU = Q("3")};
  full.Status.Utilization = v1::ResourcesUtil{.CpuUtil = 12.5};
  full.Status.Models = {"m1", "m2"};
  full.Status.State = "Ready";
  full.Status.Reason = "why";
  full.Status.Message = "note";
  full.ObjectMeta.ResourceVersion = 7;  // not carried: the server sets it

  const Case cases[] = {
      {"bare", bare,
       R"({"ip":"198.18.0.2","nodeType":"end-side","status":"","reason":"","labels":"null",)"
       R"("taints":"null","message":""})"},
      {"full", full,
       R"({"ip":"198.18.0.2","nodeType":"server","models":"[\"m1\",\"m2\"]",)"
       R"("capacity":"{\"cpu\":\"4\"}","reserved":"{\"cpu\":\"1\",\"memory\":\"1Gi\"}",)"
       R"("available":"{\"cpu\":\"3\"}","utilization":"{\"cpuUtil\":12.5}","status":"Ready",)"
       R"("reason":"why","labels":"{\"a\":\"1\",\"b\":\"2\"}","taints":"{\"t\":\"x\"}",)"
       R"("message":"note"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto row = ConvertNodeObject2DBNode(c.node);
    ASSERT_TRUE(IsOk(row));
    EXPECT_EQ(v1::ToJson(*row), c.row_json);
  }
}

}  // namespace
}  // namespace quellith::convert
