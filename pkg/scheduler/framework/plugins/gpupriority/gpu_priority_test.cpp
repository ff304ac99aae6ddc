#include "pkg/scheduler/framework/plugins/gpupriority/gpu_priority.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "pkg/scheduler/framework/helper/testing/builders.h"
#include "pkg/scheduler/framework/placement_state.h"

namespace quellith::scheduler::plugins {
namespace {

using scheduler::testing::Dev;
using scheduler::testing::Sets;
using ::testing::ElementsAre;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

v1::NodeResource GPUNode(std::vector<v1::DeviceInfo> devices, std::vector<v1::DeviceUtil> utils,
                         const std::string& state = "Running") {
  auto node =
      scheduler::testing::Node("n", Sets("8", "8Gi", "", std::move(devices)), std::nullopt, state);
  node.Status.Utilization = v1::ResourcesUtil{.CpuUtil = 1, .MemUtil = 1, .DevicesUtil = utils};
  return node;
}

v1::DeviceUtil Util(const std::string& type, const std::string& factory, int64_t core) {
  return {.Type = type, .Factory = factory, .Uuid = "u", .CoreUtil = core, .MemUtil = 0};
}

TEST(GPUPriority, Scores) {
  struct Case {
    std::string name;
    v1::NodeResource node;
    int64_t score;
  };
  auto no_util = GPUNode({Dev("gpu", "nvidia", "2", "16Gi")}, {});
  no_util.Status.Utilization.reset();
  auto no_capacity = GPUNode({}, {});
  no_capacity.Status.Capacity.reset();
  const std::vector<Case> cases = {
      {"two nvidia GPUs", GPUNode({Dev("gpu", "nvidia", "2", "16Gi")}, {}), 300000},
      {"one amd and one of an unlisted factory",
       GPUNode({Dev("gpu", "amd", "1", "8Gi"), Dev("gpu", "acme", "1", "8Gi")}, {}), 71000},
      {"the factory other", GPUNode({Dev("gpu", "other", "1", "1Gi")}, {}), 20000},
      {"a node that is only Ready", GPUNode({Dev("gpu", "nvidia", "2", "16Gi")}, {}, "Ready"), 0},
      {"no utilization record", no_util, 0},
      {"no capacity", no_capacity, 0},
      {"no devices", GPUNode({}, {}), 0},
      {"npu and upper-case GPU entries add nothing",
       GPUNode({Dev("npu", "nvidia", "4", "1Gi"), Dev("GPU", "nvidia", "4", "1Gi"),
                Dev("gpu", "nvidia", "1", "1Gi")},
               {}),
       150000},
      {"only npu", GPUNode({Dev("npu", "huawei", "4", "1Gi")}, {}), 0},
      {"a later entry of a factory replaces the earlier",
       GPUNode({Dev("gpu", "nvidia", "1", "1Gi"), Dev("gpu", "nvidia", "3", "1Gi")}, {}), 450000},
      {"utilization 0 %", GPUNode({Dev("gpu", "nvidia", "1", "1Gi")}, {Util("gpu", "nvidia", 0)}),
       150000},
      {"utilization 50 % halves",
       GPUNode({Dev("gpu", "nvidia", "1", "1Gi")}, {Util("gpu", "nvidia", 50)}), 75000},
      {"utilization 100 % gives 0",
       GPUNode({Dev("gpu", "nvidia", "1", "1Gi")}, {Util("gpu", "nvidia", 100)}), 0},
      {"utilization above the range counts as 100 %",
       GPUNode({Dev("gpu", "nvidia", "1", "1Gi")}, {Util("gpu", "nvidia", 250)}), 0},
      {"utilization below the range counts as 0 %",
       GPUNode({Dev("gpu", "nvidia", "1", "1Gi")}, {Util("gpu", "nvidia", -30)}), 150000},
      {"the last utilization entry of a factory stands for it",
       GPUNode({Dev("gpu", "nvidia", "1", "1Gi")},
               {Util("gpu", "nvidia", 100), Util("gpu", "nvidia", 50)}),
       75000},
      {"an upper-case utilization entry does not count",
       GPUNode({Dev("gpu", "nvidia", "1", "1Gi")}, {Util("GPU", "nvidia", 100)}), 150000},
      {"sums over factories hold at the limit",
       GPUNode({Dev("gpu", "nvidia", "9e15", "1Gi"), Dev("gpu", "amd", "9e15", "1Gi")}, {}), kMax},
  };
  GPUPriority plugin;
  framework::PlacementState state;
  // The request plays no part.
  const auto job = scheduler::testing::JobOf(Sets("1", "1Gi", "", {Dev("npu", "x", "1", "1")}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto score = plugin.Score(state, job, {c.node, state.Amounts(c.node)});
    ASSERT_TRUE(score) << score.error();
    EXPECT_EQ(*score, c.score);
  }
}

TEST(GPUPriority, NormalisesOntoTheBestNode) {
  GPUPriority plugin;
  framework::PlacementState state;
  const auto job = scheduler::testing::JobOf(std::nullopt);
  auto normalised = plugin.NormalizeScore(state, job, {{"a", 300000}, {"b", 71000}, {"c", 0}});
  ASSERT_TRUE(normalised);
  EXPECT_THAT(*normalised,
              ElementsAre(framework::NodeScore{"a", 100}, framework::NodeScore{"b", 23},
                          framework::NodeScore{"c", 0}));
}

TEST(GPUPriority, FactoryScoreWidensAndHoldsAtTheLimit) {
  EXPECT_EQ(FactoryScore(kMax, 150, std::nullopt), kMax);
  EXPECT_EQ(FactoryScore(kMax, 150, 50), kMax);  // the product is wider than 64 bits
  EXPECT_EQ(FactoryScore(kMax / 100, 100, 50), kMax / 100 * 50);
  EXPECT_EQ(FactoryScore(-1000, 150, std::nullopt), 0);
  EXPECT_EQ(FactoryScore(1001, 1, 33), 670);  // 1001 × 67 ÷ 100, truncated
  EXPECT_EQ(FactoryPriority("NVIDIA"), 1);    // factories compare exactly
}

}  // namespace
}  // namespace quellith::scheduler::plugins
