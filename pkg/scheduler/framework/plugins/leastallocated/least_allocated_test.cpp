#include "pkg/scheduler/framework/plugins/leastallocated/least_allocated.h"

#include <gtest/gtest.h>

#include "pkg/scheduler/framework/helper/placement.h"
#include "pkg/scheduler/framework/helper/testing/builders.h"

namespace quellith::scheduler::plugins {
namespace {

using namespace scheduler::testing;

struct Case {
  const char* name;
  std::optional<v1::ResourceSets> request;
  v1::NodeResource node;
  int64_t score;
  std::string error;
};

TEST(NodeResourcesLeastAllocated, Score) {
  const auto cap = Sets("4", "4000", "", {Dev("gpu", "a", "2", "2000")});
  const auto avail = Sets("3", "3000", "", {Dev("gpu", "a", "2", "2000")});
  const std::vector<Case> cases = {
      {"CPU and memory shares of 50", Sets("1", "1000"), Node("n", cap, avail), 50, ""},
      {"a request above the available amount gives 0 for it", Sets("5", "1000"),
       Node("n", cap, avail), 25, ""},
      {"a device type missing from the node adds no item",
       Sets("1", "1000", "", {Dev("npu", "", "1", "1")}), Node("n", cap, avail), 50, ""},
      {"a device item: (core 50 + memory 50) / 2",
       Sets("1", "1000", "", {Dev("gpu", "", "1", "1000")}), Node("n", cap, avail), 50, ""},
      {"a device item of value 0 is left out",
       Sets("1", "1000", "", {Dev("gpu", "a", "2", "2000")}), Node("n", cap, avail), 50, ""},
      {"storage counts when the node has some", Sets("1", "1000", "1000"),
       Node("n", Sets("4", "4000", "4000"), Sets("3", "3000", "1000")), 33, ""},
      {"availability beyond the range holds at the limit", Sets("0", "0"),
       Node("n", Sets("1", "1"), Sets("1e17", "1")), 461168601842738840, ""},
      {"a request beyond the range gives 0", Sets("1e17", "0"),
       Node("n", Sets("1", "1"), Sets("1", "1")), 50, ""},
      {"no requests", std::nullopt, Node("n", cap, avail), 0,
       "Plugin NodeResourcesLeastAllocated score node failed, job requests is nil."},
      {"no capacity", Sets("1", "1"), Node("n", std::nullopt, avail), 0,
       "Plugin NodeResourcesLeastAllocated score node failed, node capacity resources is nil."},
      {"no available resources", Sets("1", "1"), Node("n", cap, std::nullopt), 0,
       "Plugin NodeResourcesLeastAllocated score node failed, node available resources is nil."},
  };
  LeastAllocated plugin;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto job = JobOf(c.request);
    auto state = helper::BuildPlacementState(job, {c.node});
    auto score = plugin.Score(state, job, {c.node, state.Amounts(c.node)});
    if (!c.error.empty()) {
      ASSERT_FALSE(score);
      EXPECT_EQ(score.error(), c.error);
      continue;
    }
    ASSERT_TRUE(score) << score.error();
    EXPECT_EQ(*score, c.score);
  }
}

}  // namespace
}  // namespace quellith::scheduler::plugins
