#include "pkg/scheduler/framework/plugins/nodeunschedulable/node_unschedulable.h"

#include <gtest/gtest.h>

#include "pkg/scheduler/framework/helper/testing/filter_cases.h"
#include "pkg/scheduler/framework/placement_state.h"

namespace quellith::scheduler::plugins {
namespace {

using namespace scheduler::testing;

v1::Job Tolerating(v1::Labels tolerations) {
  auto job = Job();
  job.Spec.Tolerations = std::move(tolerations);
  return job;
}

TEST(NodeUnschedulable, Filter) {
  const std::string taint = TaintUnschedulable();
  const std::string toleration = TolerationUnschedulable();
  const auto nodes = std::vector<v1::NodeResource>{
      Tainted("closed", {{taint, "x"}}),
      Tainted("open", {}),
      Tainted("other", {{"gpu", "busy"}}),
  };
  const auto only_closed = std::vector<v1::NodeResource>{Tainted("closed", {{taint, ""}})};
  const std::vector<FilterCase> cases = {
      {"without the toleration, tainted nodes are out",
       Tolerating({}),
       nodes,
       {"open", "other"},
       ""},
      {"\"true\" lets the job onto any of them",
       Tolerating({{toleration, "true"}}),
       nodes,
       {"closed", "open", "other"},
       ""},
      {"\"True\" is not \"true\"",
       Tolerating({{toleration, "True"}}),
       only_closed,
       {},
       "not fit node found."},
      {"neither is \"true \"",
       Tolerating({{toleration, "true "}}),
       only_closed,
       {},
       "not fit node found."},
      {"the taint's key, not the toleration's, is what counts",
       Tolerating({{taint, "true"}}),
       only_closed,
       {},
       "not fit node found."},
      {"an empty node list",
       Tolerating({}),
       {},
       {},
       "Plugin NodeUnschedulable filter nodes failed, job is nil or nodes is nil."},
  };
  RunFilterCases(NodeUnschedulable(), cases);
}

}  // namespace
}  // namespace quellith::scheduler::plugins
