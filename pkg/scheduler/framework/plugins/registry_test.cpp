#include "pkg/scheduler/framework/plugins/registry.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace quellith::scheduler::plugins
