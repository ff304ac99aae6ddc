#include "pkg/scheduler/framework/plugins/noderesourcesfit/node_resources_fit.h"

#include <gtest/gtest.h>

#include "pkg/scheduler/framework/filter_run.h"
#include "pkg/scheduler/framework/helper/placement.h"
#include "pkg/scheduler/framework/helper/testing/builders.h"

namespace quellith::scheduler::plugins {
namespace {

using namespace scheduler::testing;

struct Case {
  const char* name;
  std::optional<v1::ResourceSets> request;
  std::vector<v1::NodeResource> nodes;
  std::vector<std::string> fit;  // names, when the filter succeeds
  std::string error;             // the failure text otherwise
};

TEST(NodeResourcesFit, Filter) {
  const auto gpus =
      Sets("4", "4Gi", "", {Dev("gpu", "a", "1", "1Gi"), Dev("gpu", "b", "1", "1Gi")});
  const std::vector<Case> cases = {
      {"equal CPU fits", Sets("2", "1Gi"), {Node("n1", {}, Sets("2", "1Gi"))}, {"n1"}, ""},
      {"one milli-core less does not",
       Sets("2", "1Gi"),
       {Node("n1", {}, Sets("1999m", "1Gi"))},
       {},
       "not enough resources to meet job requests."},
      {"gpu without factory fits the sum of two factories",
       Sets("1", "1Gi", "", {Dev("gpu", "", "1500m", "1Gi")}),
       {Node("n1", {}, gpus)},
       {"n1"},
       ""},
      {"the same request naming one factory does not",
       Sets("1", "1Gi", "", {Dev("gpu", "a", "1500m", "1Gi")}),
       {Node("n1", {}, gpus), Node("n2", {}, Sets("8", "8Gi"))},
       {},
       "not enough resources to meet job requests."},
      {"Ready or without available resources never fits",
       Sets("1", "1Gi"),
       {Node("ready", {}, Sets("8", "8Gi"), "Ready"), Node("none", {}, std::nullopt),
        Node("ok", {}, Sets("8", "8Gi"))},
       {"ok"},
       ""},
      {"gpu and npu against a single gpu key",
       Sets("1", "1Gi", "", {Dev("gpu", "", "1", ""), Dev("npu", "", "1", "")}),
       {Node("n1", {}, Sets("8", "8Gi", "", {Dev("gpu", "x", "100", "100Gi")}))},
       {},
       "not enough resources to meet job requests."},
      {"a missing device quantity counts as zero",
       Sets("1", "1Gi", "", {Dev("GPU", "", "", "")}),
       {Node("n1", {}, Sets("8", "8Gi", "", {Dev("gpu", "x", "", "")}))},
       {"n1"},
       ""},
      {"storage is compared too",
       Sets("1", "1Gi", "10Gi"),
       {Node("small", {}, Sets("8", "8Gi", "1Gi")), Node("big", {}, Sets("8", "8Gi", "10Gi"))},
       {"big"},
       ""},
      {"amounts beyond the 64-bit range hold at its limits and compare",
       Sets("1e17", "1Gi"),  // 1e20 milli-cores
       {Node("n1", {}, Sets("1e18", "1Gi")), Node("n2", {}, Sets("9e15", "1Gi"))},
       {"n1"},
       ""},
      {"a request beyond the range never fits a finite node",
       Sets("1", "1e19", "", {Dev("gpu", "", "1e17", "1e19")}),
       {Node("n1", {}, Sets("8", "9e18", "", {Dev("gpu", "x", "9e15", "9e18")}))},
       {},
       "not enough resources to meet job requests."},
      {"no requests",
       std::nullopt,
       {Node("n1", {}, Sets("8", "8Gi"))},
       {},
       "Plugin NodeResourcesFit filter nodes failed, job requests is nil."},
      {"no nodes",
       Sets("1", "1Gi"),
       {},
       {},
       "Plugin NodeResourcesFit filter nodes failed, job is nil or nodes is nil."},
  };
  Fit plugin;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto job = JobOf(c.request);
    auto state = helper::BuildPlacementState(job, c.nodes);
    auto result = framework::RunFilter(plugin, state, job, c.nodes);
    if (!c.error.empty()) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
      continue;
    }
    ASSERT_TRUE(result) << result.error();
    std::vector<std::string> fit;
    for (const auto* node : result->Fit) fit.push_back(node->ObjectMeta.Name);
    EXPECT_EQ(fit, c.fit);
    EXPECT_EQ(result->Fit.size() + result->NotFit.size(), c.nodes.size());
  }
}

}  // namespace
}  // namespace quellith::scheduler::plugins
