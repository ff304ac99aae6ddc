#include "pkg/scheduler/framework/plugins/registry.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace quellith::scheduler::plugins {
namespace {

// The in-tree order, which fixes the filter and score lists. Plugins join
// the registry as they are built; whatever is registered keeps this order.
const std::vector<std::string> kOrder = {"NodeIp",
                                         "LablesFit",
                                         "ModelFilter",
                                         "NodeRedirectPriority",
                                         "NodeUnschedulable",
                                         "TaintTolerations",
                                         "NodeResourcesPriority",
                                         "NodeResourcesFit",
                                         "JobAffinity",
                                         "JobAntiAffinity",
                                         "NodeResourcesLeastAllocated",
                                         "NodeResourcesBalancedAllocated",
                                         "NodeRemainResources",
                                         "NodePriority",
                                         "NodeTasksNums",
                                         "GPUPriority"};

TEST(InTreeRegistry, NamesOrderAndWeights) {
  auto registry = NewInTreeRegistry();
  size_t next = 0;
  for (const auto& [name, plugin] : registry.Entries()) {
    EXPECT_EQ(plugin->Name(), name);
    while (next < kOrder.size() && kOrder[next] != name) ++next;
    ASSERT_LT(next, kOrder.size()) << name << " is out of order or not an in-tree name";
  }
  for (const auto& [name, weight] : framework::GetPluginWeights(registry)) {
    EXPECT_EQ(weight, 1) << name;
  }
  // Every call makes fresh instances (a plugin may carry state per job).
  auto again = NewInTreeRegistry();
  ASSERT_EQ(again.size(), registry.size());
  for (size_t i = 0; i < registry.size(); ++i) {
    EXPECT_NE(again.Entries()[i].second, registry.Entries()[i].second);
  }
}

// Which interfaces each in-tree plugin implements: with all sixteen
// registered, ten filters and nine score plugins run in every placement.
TEST(InTreeRegistry, FilterAndScoreKinds) {
  const std::map<std::string, std::pair<bool, bool>> kinds = {
      {"NodeIp", {true, false}},
      {"LablesFit", {true, false}},
      {"ModelFilter", {true, false}},
      {"NodeRedirectPriority", {true, true}},
      {"NodeUnschedulable", {true, false}},
      {"TaintTolerations", {true, false}},
      {"NodeResourcesPriority", {true, true}},
      {"NodeResourcesFit", {true, false}},
      {"JobAffinity", {true, true}},
      {"JobAntiAffinity", {true, false}},
      {"NodeResourcesLeastAllocated", {false, true}},
      {"NodeResourcesBalancedAllocated", {false, true}},
      {"NodeRemainResources", {false, true}},
      {"NodePriority", {false, true}},
      {"NodeTasksNums", {false, true}},
      {"GPUPriority", {false, true}}};
  auto registry = NewInTreeRegistry();
  for (const auto& [name, plugin] : registry.Entries()) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(kinds.contains(name));
    const auto [filter, score] = kinds.at(name);
    EXPECT_EQ(dynamic_cast<framework::FilterPlugin*>(plugin.get()) != nullptr, filter);
    EXPECT_EQ(dynamic_cast<framework::ScorePlugin*>(plugin.get()) != nullptr, score);
  }
  auto loaded = framework::SetupPlugins(NewInTreeRegistry(), std::nullopt);
  ASSERT_TRUE(loaded) << loaded.error();
  if (registry.size() == kinds.size()) {
    EXPECT_EQ(loaded->filterPlugins.size(), 10u);
    EXPECT_EQ(loaded->scorePlugins.size(), 9u);
  }
}

}  // namespace
}  // namespace quellith::scheduler::plugins
