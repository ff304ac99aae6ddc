#include "pkg/scheduler/framework/plugins/balancedallocated/balanced_allocated.h"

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

TEST(NodeResourcesBalancedAllocated, Score) {
  const auto cap = Sets("4", "4000", "", {Dev("gpu", "a", "2", "2000")});
  const std::vector<Case> cases = {
      {"fractions 0.25 and 0.75 give 75", Sets("1", "1000"), Node("n", cap, Sets("4", "2000")), 75,
       ""},
      {"equal fractions give 100", Sets("1", "1000"), Node("n", cap, Sets("3", "3000")), 100, ""},
      {"a fraction above 1 is lowered to 1", Sets("8", "4000"), Node("n", cap, Sets("4", "4000")),
       100, ""},
      {"a type-less device adds core and memory fractions",
       Sets("1", "1000", "", {Dev("gpu", "", "2", "0")}),
       Node("n", cap, Sets("3", "3000", "", {Dev("gpu", "a", "2", "2000")})),
       // 0.5 0.5 1 0: mean 0.5, deviation 0.3535...
       64, ""},
      {"a device naming a factory adds nothing", Sets("1", "1000", "", {Dev("gpu", "a", "2", "0")}),
       Node("n", cap, Sets("3", "3000", "", {Dev("gpu", "a", "2", "2000")})), 100, ""},
      {"amounts beyond the range hold at the limit", Sets("1e17", "9e18"),
       Node("n", Sets("1", "9e18"), Sets("1", "9e18")), 100, ""},
      {"no requests", std::nullopt, Node("n", cap, cap), 0,
       "Plugin NodeResourcesBalancedAllocated score node failed, job requests is nil."},
      {"no capacity", Sets("1", "1"), Node("n", std::nullopt, cap), 0,
       "Plugin NodeResourcesBalancedAllocated score node failed, node capacity resources is nil."},
      {"no available resources", Sets("1", "1"), Node("n", cap, std::nullopt), 0,
       "Plugin NodeResourcesBalancedAllocated score node failed, node available resources is "
       "nil."},
  };
  BalancedAllocated plugin;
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
