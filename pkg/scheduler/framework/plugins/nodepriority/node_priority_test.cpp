#include "pkg/scheduler/framework/plugins/nodepriority/node_priority.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/api/v1/settings.h"
#include "pkg/scheduler/framework/helper/testing/builders.h"
#include "pkg/scheduler/framework/placement_state.h"

namespace quellith::scheduler::plugins {
namespace {

using ::testing::ElementsAreArray;

struct Case {
  std::string name;
  std::vector<std::optional<std::string>> labels;  // per node; none: no label
  std::vector<int64_t> normalised;
  std::string error;
};

TEST(NodePriority, LabelsReadAndNormalise) {
  const std::string bad =
      "Plugin NodePriority scores nodes failed, parse node priority to int64 failed, ";
  const std::vector<Case> cases = {
      {"3 and 7", {"3", "7"}, {42, 100}, ""},
      {"a node without the label scores 0", {"5", std::nullopt}, {100, 0}, ""},
      {"a plus sign", {"+5", "10"}, {50, 100}, ""},
      {"negative beside positive counts 0", {"-4", "2"}, {0, 100}, ""},
      {"the smallest and the largest 64-bit values",
       {"-9223372036854775808", "9223372036854775807"},
       {0, 100},
       ""},
      {"the smallest alone stays as it is", {"-9223372036854775808"}, {INT64_MIN}, ""},
      {"a word", {"high"}, {}, bad + "parsing \"high\": invalid syntax."},
      {"one past the largest",
       {"9223372036854775808"},
       {},
       bad + "parsing \"9223372036854775808\": value out of range."},
      {"one past the smallest",
       {"-9223372036854775809"},
       {},
       bad + "parsing \"-9223372036854775809\": value out of range."},
      {"signs alone or doubled", {"+-5"}, {}, bad + "parsing \"+-5\": invalid syntax."},
      {"an empty label", {""}, {}, bad + "parsing \"\": invalid syntax."},
      {"blanks", {" 5"}, {}, bad + "parsing \" 5\": invalid syntax."},
      {"a bare sign", {"-"}, {}, bad + "parsing \"-\": invalid syntax."},
  };
  NodePriority plugin;
  framework::PlacementState state;
  const auto job =
      scheduler::testing::JobOf(std::nullopt, {{v1::AffinityRequiredNodePriority(), ""}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    framework::NodeScoreList scores;
    std::string error;
    for (size_t i = 0; i < c.labels.size(); ++i) {
      auto node = scheduler::testing::Node("n" + std::to_string(i), std::nullopt, std::nullopt);
      node.ObjectMeta.Labels["other"] = "x";
      if (c.labels[i]) node.ObjectMeta.Labels[NodePriorityLabel()] = *c.labels[i];
      auto score = plugin.Score(state, job, {node, state.Amounts(node)});
      if (!score) {
        error = score.error();
        break;
      }
      scores.push_back(framework::NodeScore{node.ObjectMeta.Name, *score});
    }
    EXPECT_EQ(error, c.error);
    if (!c.error.empty()) continue;
    auto normalised = plugin.NormalizeScore(state, job, scores);
    ASSERT_TRUE(normalised);
    std::vector<int64_t> values;
    for (const auto& s : *normalised) values.push_back(s.Score);
    EXPECT_THAT(values, ElementsAreArray(c.normalised));
  }
}

TEST(NodePriority, OnlyAJobThatAsksReadsTheLabel) {
  NodePriority plugin;
  framework::PlacementState state;
  auto node = scheduler::testing::Node("n", std::nullopt, std::nullopt);
  node.ObjectMeta.Labels[NodePriorityLabel()] = "high";
  auto score =
      plugin.Score(state, scheduler::testing::JobOf(std::nullopt), {node, state.Amounts(node)});
  ASSERT_TRUE(score);
  EXPECT_EQ(*score, 0);
}

}  // namespace
}  // namespace quellith::scheduler::plugins
