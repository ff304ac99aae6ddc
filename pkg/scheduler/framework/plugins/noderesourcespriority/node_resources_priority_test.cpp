#include "pkg/scheduler/framework/plugins/noderesourcespriority/node_resources_priority.h"

#include <gtest/gtest.h>

#include "pkg/api/v1/settings.h"
#include "pkg/scheduler/framework/filter_run.h"
#include "pkg/scheduler/framework/helper/placement.h"
#include "pkg/scheduler/framework/helper/testing/builders.h"

namespace quellith::scheduler::plugins {
namespace {

using namespace scheduler::testing;

const std::vector<v1::NodeResource>& Nodes() {
  static const std::vector<v1::NodeResource> nodes = {
      Node("plain", {}, Sets("8", "8Gi")),
      Node("gpu", {}, Sets("8", "8Gi", "", {Dev("gpu", "x", "0", "0")})),
      Node("none", {}, std::nullopt),
  };
  return nodes;
}

TEST(NodeResourcesPriority, Filter) {
  const auto required = v1::AffinityRequiredCpuMemNode();
  struct Case {
    const char* name;
    std::optional<v1::ResourceSets> request;
    v1::Labels affinity;
    std::vector<v1::NodeResource> nodes;
    std::vector<std::string> fit;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"without the key every node passes",
       Sets("1", "1Gi", "", {Dev("gpu", "", "1", "")}),
       {},
       Nodes(),
       {"plain", "gpu", "none"},
       ""},
      {"with it only nodes without devices",
       Sets("1", "1Gi"),
       {{required, ""}},
       Nodes(),
       {"plain"},
       ""},
      {"a request with a device fails the whole filter",
       Sets("1", "1Gi", "", {Dev("gpu", "", "1", "")}),
       {{required, "x"}},
       Nodes(),
       {},
       "Plugin NodeResourcesPriority filter nodes failed, job's requests restrictions is " +
           required + ", but it requests resources's need devices too."},
      {"no requests",
       std::nullopt,
       {{required, ""}},
       Nodes(),
       {},
       "Plugin NodeResourcesPriority filter nodes failed, job's requests resources is nil."},
      {"none fits",
       Sets("1", "1Gi"),
       {{required, ""}},
       {Nodes()[1], Nodes()[2]},
       {},
       "not fit node found."},
      {"no nodes",
       Sets("1", "1Gi"),
       {},
       {},
       {},
       "Plugin NodeResourcesPriority filter nodes failed, job is nil or nodes is nil."},
  };
  NodeResourcesPriority plugin;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto job = JobOf(c.request, c.affinity);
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
  }
}

TEST(NodeResourcesPriority, Score) {
  const auto required = v1::AffinityRequiredCpuMemNode();
  const auto preferred = v1::AffinityPreferredCpuMemNode();
  struct Case {
    const char* name;
    v1::Labels affinity;
    std::vector<int64_t> scores;  // plain, gpu, none
  };
  const std::vector<Case> cases = {
      {"no affinity", {}, {0, 0, 0}},
      {"an unrelated key", {{"other", ""}}, {0, 0, 0}},
      {"both keys", {{required, ""}, {preferred, ""}}, {80, 50, 0}},
      {"preferred alone", {{preferred, ""}}, {80, 50, 0}},
      {"required alone", {{required, ""}}, {100, 100, 100}},
  };
  NodeResourcesPriority plugin;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto job = JobOf(Sets("1", "1Gi"), c.affinity);
    auto state = helper::BuildPlacementState(job, Nodes());
    std::vector<int64_t> scores;
    for (const auto& node : Nodes())
      scores.push_back(plugin.Score(state, job, {node, state.Amounts(node)}).value_or(-1));
    EXPECT_EQ(scores, c.scores);
  }
}

}  // namespace
}  // namespace quellith::scheduler::plugins
