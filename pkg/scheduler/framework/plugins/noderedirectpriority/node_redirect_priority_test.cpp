#include "pkg/scheduler/framework/plugins/noderedirectpriority/node_redirect_priority.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/api/v1/settings.h"
#include "pkg/scheduler/framework/filter_run.h"
#include "pkg/scheduler/framework/helper/testing/builders.h"
#include "pkg/scheduler/framework/placement_state.h"

namespace quellith::scheduler::plugins {
namespace {

using ::testing::ElementsAreArray;

v1::NodeResource At(const std::string& ip) {
  auto node = scheduler::testing::Node(ip, std::nullopt, std::nullopt);
  node.Spec.IP = ip;
  return node;
}

struct Case {
  std::string name;
  std::vector<std::string> keys;  // affinity keys present, values empty
  std::optional<std::string> redirect;
  std::vector<std::string> fit;  // the filter's kept nodes; empty: it fails
  std::string filter_error;
  std::vector<int64_t> scores;  // of the kept nodes; empty: scoring fails
  std::string score_error;
};

TEST(NodeRedirectPriority, KeysLabelFilterAndScore) {
  const std::string required = v1::AffinityRequiredLocalNode();
  const std::string preferred = v1::AffinityPreferredLocalNode();
  const std::string no_label =
      "Plugin NodeRedirectPriority filter nodes failed, job labels not has node-redirect-ip info.";
  const std::vector<Case> cases = {
      {"preferred alone: every node, 50 on the receiving server",
       {preferred},
       "10.0.0.2",
       {"10.0.0.1", "10.0.0.2"},
       "",
       {0, 50},
       ""},
      {"required alone: the receiving server only, 100",
       {required},
       "10.0.0.2",
       {"10.0.0.2"},
       "",
       {100},
       ""},
      {"both keys: the filter keeps the server, the preferred key scores",
       {required, preferred},
       "10.0.0.2",
       {"10.0.0.2"},
       "",
       {50},
       ""},
      {"neither key nor label: 0 everywhere",
       {},
       std::nullopt,
       {"10.0.0.1", "10.0.0.2"},
       "",
       {0, 0},
       ""},
      {"preferred without the label: the score fails with the filter's text",
       {preferred},
       std::nullopt,
       {"10.0.0.1", "10.0.0.2"},
       "",
       {},
       no_label},
      {"required without the label", {required}, std::nullopt, {}, no_label, {}, ""},
      {"required, the receiving server not a candidate",
       {required},
       "10.0.0.9",
       {},
       "Plugin NodeRedirectPriority filter nodes failed, check node-redirect-ip failed, "
       "node-redirect-ip=10.0.0.9 maybe not in networking.",
       {},
       ""},
  };
  const std::vector<v1::NodeResource> nodes = {At("10.0.0.1"), At("10.0.0.2")};
  NodeRedirectPriority plugin;
  framework::PlacementState state;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    v1::Labels affinity;
    for (const auto& key : c.keys) affinity[key] = "";
    auto job = scheduler::testing::JobOf(std::nullopt, affinity);
    if (c.redirect) job.ObjectMeta.Labels[v1::LabelRedirectNodeIP()] = *c.redirect;

    auto filtered = framework::RunFilter(plugin, state, job, nodes);
    if (!c.filter_error.empty()) {
      ASSERT_FALSE(filtered);
      EXPECT_EQ(filtered.error(), c.filter_error);
      continue;
    }
    ASSERT_TRUE(filtered) << filtered.error();
    std::vector<std::string> kept;
    std::vector<int64_t> scores;
    std::string score_error;
    for (const auto* node : filtered->Fit) {
      kept.push_back(node->ObjectMeta.Name);
      auto score = plugin.Score(state, job, {*node, state.Amounts(*node)});
      if (score) {
        scores.push_back(*score);
      } else {
        score_error = score.error();
      }
    }
    EXPECT_THAT(kept, ElementsAreArray(c.fit));
    EXPECT_EQ(filtered->Fit.size() + filtered->NotFit.size(), nodes.size());
    EXPECT_EQ(score_error, c.score_error);
    if (c.score_error.empty()) EXPECT_THAT(scores, ElementsAreArray(c.scores));
  }
  auto none = framework::RunFilter(plugin, state, scheduler::testing::JobOf(std::nullopt), {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(),
            "Plugin NodeRedirectPriority filter nodes failed, job is nil or nodes is nil.");
}

}  // namespace
}  // namespace quellith::scheduler::plugins
