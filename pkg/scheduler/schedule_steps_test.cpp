// The resource assignment: which factory a task gets on the chosen host.
#include "pkg/scheduler/schedule_steps.h"

#include <gtest/gtest.h>

#include "pkg/scheduler/framework/helper/placement.h"
#include "pkg/scheduler/framework/helper/testing/builders.h"

namespace quellith::scheduler {
namespace {

using namespace scheduler::testing;

TEST(ResourceAssignment, Table) {
  const auto two_factories = Node(
      "h", {}, Sets("8", "8Gi", "", {Dev("gpu", "a", "1", "1Gi"), Dev("gpu", "b", "1", "1Gi")}));
  struct Case {
    const char* name;
    std::optional<v1::ResourceSets> request;
    v1::NodeResource host;
    std::optional<v1::ResourceSets> given;  // when the assignment succeeds
    std::string error;                      // the job's error otherwise
  };
  const std::vector<Case> cases = {
      {"an entry exactly equal to the request", Sets("1", "1Gi", "", {Dev("gpu", "", "1", "1Gi")}),
       two_factories, Sets("1", "1Gi", "", {Dev("gpu", "a", "1", "1Gi")}), ""},
      {"GPU requested where the node reports gpu",
       Sets("1", "1Gi", "", {Dev("GPU", "", "500m", "")}),
       Node("h", {}, Sets("8", "8Gi", "", {Dev("gpu", "b", "1", "1Gi")})),
       Sets("1", "1Gi", "", {Dev("GPU", "b", "500m", "")}), ""},
      {"the first entry that covers the request on its own",
       Sets("1", "1Gi", "10Gi", {Dev("gpu", "", "2", "1Gi")}),
       Node("h", {},
            Sets("8", "8Gi", "", {Dev("gpu", "a", "1", "8Gi"), Dev("gpu", "b", "4", "2Gi")})),
       Sets("1", "1Gi", "10Gi", {Dev("gpu", "b", "2", "1Gi")}), ""},
      {"met only by the sum of two factories", Sets("1", "1Gi", "", {Dev("gpu", "", "1500m", "")}),
       two_factories, std::nullopt,
       "schedule job=job failed, select hosts failed, setting task resources by schedResult "
       "failed, node=h all devices resources not meet job Requests."},
      {"no host can meet it", Sets("1", "1Gi", "", {Dev("npu", "", "1", "")}), two_factories,
       std::nullopt,
       "schedule job=job failed, select hosts failed, setting task resources by schedResult "
       "failed, node=h all devices resources not meet job Requests."},
      {"a host without available devices", Sets("1", "1Gi", "", {Dev("gpu", "", "1", "")}),
       Node("h", {}, Sets("8", "8Gi")), std::nullopt,
       "schedule job=job failed, select hosts failed, setting task resources by schedResult "
       "failed, node=h available devices resources is nil."},
      {"a host without available resources", Sets("1", "1Gi", "", {Dev("gpu", "", "1", "")}),
       Node("h", {}, std::nullopt), std::nullopt,
       "schedule job=job failed, select hosts failed, setting task resources by schedResult "
       "failed, node=h available resources is nil."},
      {"a named factory is taken unchanged", Sets("1", "1Gi", "", {Dev("gpu", "z", "9", "9Gi")}),
       two_factories, Sets("1", "1Gi", "", {Dev("gpu", "z", "9", "9Gi")}), ""},
      {"a job without requests gets an entry without resources", std::nullopt, two_factories,
       std::nullopt, ""},
      {"requests without devices are given exactly", Sets("1", "1Gi", "2Gi"), Node("h", {}, {}),
       Sets("1", "1Gi", "2Gi"), ""},
  };
  framework::LoadedPlugins plugins;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto job = JobOf(c.request);
    std::vector<v1::NodeResource> nodes{c.host};
    auto state = helper::BuildPlacementState(job, nodes);
    PlacementInputs in{.job = job, .nodes = nodes, .plugins = plugins, .state = state};
    std::vector<framework::NodePluginScores> scores{
        {.Name = "h", .Scores = {{"S", 0}}, .TotalScore = 0}};
    auto hosts = selectHosts(in, scores, {&nodes[0]});
    if (!c.error.empty()) {
      ASSERT_FALSE(hosts);
      EXPECT_EQ("schedule job=job failed, select hosts failed, " + hosts.error(), c.error);
      continue;
    }
    ASSERT_TRUE(hosts) << hosts.error();
    ASSERT_EQ(hosts->size(), 1u);
    EXPECT_EQ((*hosts)[0].TaskName, "job-0");
    EXPECT_EQ((*hosts)[0].IP, "h");
    EXPECT_EQ((*hosts)[0].Resources, c.given);
  }
}

}  // namespace
}  // namespace quellith::scheduler
