#include "pkg/scheduler/framework/helper/placement.h"

#include <gtest/gtest.h>

namespace quellith::scheduler::helper {
namespace {

v1::NodeResource CapacityNode(const std::string& name, const char* cpu) {
  v1::NodeResource node;
  node.ObjectMeta.Name = name;
  node.Status.Capacity = v1::ResourceSets{*v1::Quantity::Parse(cpu),
                                          *v1::Quantity::Parse("1Gi"),
                                          std::nullopt,
                                          {{"gpu", "amd", std::nullopt, std::nullopt}}};
  node.Status.Available = node.Status.Capacity;
  return node;
}

// A state that leaves capacities to the filters' survivors converts only
// theirs, at their own places, and a repeated name takes its last node's
// capacity, as a state that converts at once gives it.
TEST(ConvertCapacities, OnlyTheFitNodesAsTheEagerStateHasThem) {
  const std::vector<v1::NodeResource> nodes = {CapacityNode("a", "1"), CapacityNode("b", "2"),
                                               CapacityNode("a", "3"), CapacityNode("c", "4")};
  const v1::Job job;
  const auto eager = BuildPlacementState(job, nodes);
  struct Case {
    std::vector<size_t> fit;      // places of the fit nodes
    std::vector<bool> converted;  // per place, after the conversion
  };
  const std::vector<Case> cases = {
      {{}, {false, false, false, false}},
      {{1}, {false, true, false, false}},
      {{0, 3}, {true, false, false, true}},
      {{0, 1, 2, 3}, {true, true, true, true}},
  };
  for (const auto& c : cases) {
    auto lazy = BuildPlacementState(job, nodes, Capacities::kOfFitNodes);
    std::vector<const v1::NodeResource*> fit;
    for (size_t place : c.fit) fit.push_back(&nodes[place]);
    ConvertCapacities(lazy, nodes, fit);
    ConvertCapacities(lazy, nodes, fit);  // a second call changes nothing
    for (size_t i = 0; i < nodes.size(); ++i) {
      const auto& got = lazy.Amounts(nodes[i], i);
      EXPECT_EQ(got.available, eager.Amounts(nodes[i], i).available) << i;
      EXPECT_EQ(got.capacityConverted, c.converted[i]) << i;
      if (!c.converted[i]) {
        EXPECT_FALSE(got.capacity) << i;
        continue;
      }
      EXPECT_EQ(got.capacity, eager.Amounts(nodes[i], i).capacity) << i;
      EXPECT_EQ(got.capacityByType, eager.Amounts(nodes[i], i).capacityByType) << i;
    }
  }
  // Both places of "a" hold the last node's capacity of 3 cores.
  EXPECT_EQ(eager.Amounts(nodes[0], 0).capacity->CPU, 3000);
}

}  // namespace
}  // namespace quellith::scheduler::helper
