#include "pkg/scheduler/framework/plugins/tainttolerations/taint_tolerations.h"

#include <gtest/gtest.h>

#include "pkg/scheduler/framework/filter_run.h"
#include "pkg/scheduler/framework/helper/testing/filter_cases.h"
#include "pkg/scheduler/framework/placement_state.h"
#include "pkg/scheduler/framework/plugins/nodeunschedulable/node_unschedulable.h"

namespace quellith::scheduler::plugins {
namespace {

using namespace scheduler::testing;

v1::Job Tolerating(v1::Labels tolerations) {
  auto job = Job();
  job.Spec.Tolerations = std::move(tolerations);
  return job;
}

TEST(TaintTolerations, Filter) {
  const auto nodes = std::vector<v1::NodeResource>{
      Tainted("a1", {{"a", "1"}}),
      Tainted("clean", {}),
  };
  const auto only_a1 = std::vector<v1::NodeResource>{Tainted("a1", {{"a", "1"}})};
  const std::vector<FilterCase> cases = {
      {"tolerations covering the taints, and more",
       Tolerating({{"a", "1"}, {"b", "2"}}),
       nodes,
       {"a1", "clean"},
       ""},
      {"another value", Tolerating({{"a", "2"}}), only_a1, {}, "not fit node found."},
      {"no tolerations: only untainted nodes", Tolerating({}), nodes, {"clean"}, ""},
      {"an empty node list",
       Tolerating({}),
       {},
       {},
       "Plugin TaintTolerations filter nodes failed, job is nil or nodes is nil."},
  };
  RunFilterCases(TaintTolerations(), cases);
}

// The unschedulable taint needs two tolerations: "true" for
// NodeUnschedulable and the taint's own value for TaintTolerations.
TEST(TaintTolerations, UnschedulableNodeNeedsBothTolerations) {
  const std::string taint = TaintUnschedulable();
  const std::string toleration = TolerationUnschedulable();
  const auto nodes = std::vector<v1::NodeResource>{Tainted("closed", {{taint, "yes"}})};
  struct Case {
    const char* name;
    v1::Labels tolerations;
    bool unschedulable_passes, taints_pass;
  };
  const std::vector<Case> cases = {
      {"both", {{toleration, "true"}, {taint, "yes"}}, true, true},
      {"only the unschedulable toleration", {{toleration, "true"}}, true, false},
      {"only the taint's value", {{taint, "yes"}}, false, true},
  };
  framework::PlacementState state;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto job = Tolerating(c.tolerations);
    EXPECT_EQ(framework::RunFilter(NodeUnschedulable(), state, job, nodes).has_value(),
              c.unschedulable_passes);
    EXPECT_EQ(framework::RunFilter(TaintTolerations(), state, job, nodes).has_value(),
              c.taints_pass);
  }
}

}  // namespace
}  // namespace quellith::scheduler::plugins
