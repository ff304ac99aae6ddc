#include "pkg/scheduler/framework/plugins/nodeip/node_ip.h"

#include <gtest/gtest.h>

#include "pkg/scheduler/framework/helper/testing/filter_cases.h"
#include "pkg/scheduler/framework/placement_state.h"

namespace quellith::scheduler::plugins {
namespace {

using namespace scheduler::testing;

TEST(NodeIp, Filter) {
  const auto nodes = Nodes({"10.0.0.1", "10.0.0.2", "10.0.0.3"});
  const std::vector<FilterCase> cases = {
      {"no restrictions: every node", Job(), nodes, {"10.0.0.1", "10.0.0.2", "10.0.0.3"}, ""},
      {"restrictions without nodeIp: every node",
       Job({{{"zone", "a"}}}),
       nodes,
       {"10.0.0.1", "10.0.0.2", "10.0.0.3"},
       ""},
      {"only the first nodeIp counts",
       Job({{{"zone", "a"}}, {{"nodeIp", "10.0.0.2"}}, {{"nodeIp", "10.0.0.3"}}}),
       nodes,
       {"10.0.0.2"},
       ""},
      {"a nodeIp naming no candidate fails",
       Job({{{"nodeIp", "10.0.0.9"}}}),
       nodes,
       {},
       "not nodes fit schedule conditions nodeIp=10.0.0.9"},
      {"the key is exact",
       Job({{{"nodeip", "10.0.0.2"}}}),
       nodes,
       {"10.0.0.1", "10.0.0.2", "10.0.0.3"},
       ""},
      {"an empty node list",
       Job(),
       {},
       {},
       "Plugin NodeIp filter nodes failed, job is nil or nodes is nil."},
  };
  RunFilterCases(NodeIp(), cases);
}

}  // namespace
}  // namespace quellith::scheduler::plugins
