#include "pkg/scheduler/framework/plugins/lablesfit/lables_fit.h"

#include <gtest/gtest.h>

#include "pkg/api/v1/settings.h"
#include "pkg/scheduler/framework/helper/testing/filter_cases.h"
#include "pkg/scheduler/framework/placement_state.h"

namespace quellith::scheduler::plugins {
namespace {

using namespace scheduler::testing;

constexpr const char* kNone = "not nodes fit schedule restriction conditions.";

TEST(LablesFit, Filter) {
  const std::string ip_label = v1::LabelNodeIP();
  const auto nodes = std::vector<v1::NodeResource>{
      Labelled("zone-a", {{"zone", "a"}}),
      Labelled("arm", {{"arch", "arm64"}}),
      Labelled("both", {{"zone", "a"}, {"arch", "arm64"}}),
      Labelled("upper", {{"zone", "A"}}),
      Labelled("bare", {}),
  };
  const std::vector<FilterCase> cases = {
      {"no list: every node, unlabelled too",
       Job(),
       nodes,
       {"zone-a", "arm", "both", "upper", "bare"},
       ""},
      {"a present empty list: every node with a label",
       Job(),
       nodes,
       {"zone-a", "arm", "both", "upper"},
       "",
       /*listed=*/true},
      {"conditions of one restriction are alternatives",
       Job({{{"zone", "a"}, {"arch", "arm64"}}}),
       nodes,
       {"zone-a", "arm", "both"},
       ""},
      {"restrictions are all required",
       Job({{{"zone", "a"}}, {{"arch", "arm64"}}}),
       nodes,
       {"both"},
       ""},
      {"another value or letter case does not meet",
       Job({{{"zone", "a"}}}),
       nodes,
       {"zone-a", "both"},
       ""},
      {"a restriction without conditions is never met", Job({{}}), nodes, {}, kNone},
      {"nodeIp through the node-ip label; a node without it fails",
       Job({{{"nodeIp", "10.0.0.2"}}}),
       {Labelled("10.0.0.1", {{ip_label, "10.0.0.1"}}),
        Labelled("10.0.0.2", {{ip_label, "10.0.0.2"}}), Labelled("10.0.0.3", {{"zone", "a"}})},
       {"10.0.0.2"},
       ""},
      {"a node whose name matches but has no node-ip label",
       Job({{{"nodeIp", "10.0.0.3"}}}),
       {Labelled("10.0.0.3", {{"zone", "a"}})},
       {},
       kNone},
      {"an empty node list",
       Job(),
       {},
       {},
       "Plugin LablesFit filter nodes failed, job is nil or nodes is nil."},
  };
  RunFilterCases(LablesFit(), cases);
}

}  // namespace
}  // namespace quellith::scheduler::plugins
