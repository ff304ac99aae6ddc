#include "pkg/scheduler/framework/plugins/remainresources/remain_resources.h"

#include <gtest/gtest.h>

#include <limits>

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

TEST(NodeRemainResources, Score) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  const std::vector<Case> cases = {
      {"items 1500 and 600 give 1050", Sets("500m", "400"),
       Node("n", std::nullopt, Sets("2", "1000")), 1050, ""},
      {"items whose share is 0 are summed first", Sets("0", "0"),
       Node("n", std::nullopt, Sets("1m", "1")), 1, ""},
      {"negative items", Sets("3", "0"), Node("n", std::nullopt, Sets("1", "0")), -1000, ""},
      {"storage counts when some is available", Sets("0", "0", "0"),
       Node("n", std::nullopt, Sets("3m", "0", "3")), 2, ""},
      {"a type-less device: halves of core and memory left",
       Sets("0", "0", "", {Dev("gpu", "", "1", "1000")}),
       Node("n", std::nullopt,
            Sets("0", "0", "", {Dev("gpu", "a", "2", "2000"), Dev("gpu", "b", "1", "1000")})),
       // items 0, 0, 2000/2 + 2000/2 = 2000: 2000/3 = 666
       666, ""},
      {"availability beyond the range holds at the limit", Sets("0", "0"),
       Node("n", std::nullopt, Sets("1e17", "0")), kMax / 2, ""},
      {"a request beyond the range", Sets("1e17", "0"), Node("n", std::nullopt, Sets("0", "0")),
       -(kMax / 2), ""},
      {"no requests", std::nullopt, Node("n", std::nullopt, Sets("1", "1")), 0,
       "Plugin NodeRemainResources score node failed, job requests is nil."},
      {"no available resources", Sets("1", "1"), Node("n", Sets("1", "1"), std::nullopt), 0,
       "Plugin NodeRemainResources score node failed, node available resources is nil."},
  };
  RemainResources plugin;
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
