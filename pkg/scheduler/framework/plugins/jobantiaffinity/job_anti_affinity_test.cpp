#include "pkg/scheduler/framework/plugins/jobantiaffinity/job_anti_affinity.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/api/v1/settings.h"
#include "pkg/scheduler/framework/filter_run.h"
#include "pkg/scheduler/framework/helper/testing/builders.h"
#include "pkg/scheduler/framework/plugins/job-affinity-antiaffinity/testing/named_job.h"

namespace quellith::scheduler::plugins {
namespace {

using scheduler::testing::JobOf;
using scheduler::testing::Node;
using ::testing::ElementsAre;
using testing::Names;

TEST(JobAntiAffinity, KeepsTheJobOffTheNamedJobsHosts) {
  testing::NamedJobServer server;
  auto state = server.State();
  JobAntiAffinity plugin;
  const std::vector<v1::NodeResource> nodes = {Node("10.0.0.1", std::nullopt, std::nullopt),
                                               Node("10.0.0.2", std::nullopt, std::nullopt)};
  const auto job = JobOf(std::nullopt, {{v1::AntiAffinityRequiredJobName(), "web"}});

  server.Place("10.0.0.1", std::vector<std::string>{"10.0.0.2"});
  auto some = framework::RunFilter(plugin, state, job, nodes);
  ASSERT_TRUE(some) << some.error();
  EXPECT_THAT(Names(some->Fit), ElementsAre("10.0.0.1"));
  EXPECT_THAT(Names(some->NotFit), ElementsAre("10.0.0.2"));

  server.Place("10.0.0.1", std::vector<std::string>{"10.0.0.1", "10.0.0.2"});
  auto all = framework::RunFilter(plugin, state, job, nodes);
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error(), "not nodes fit.");

  server.Place("10.0.0.1", std::nullopt);
  auto waiting = framework::RunFilter(plugin, state, job, nodes);
  ASSERT_FALSE(waiting);
  EXPECT_EQ(waiting.error(), "job's status sched info is nil.");

  // Without the key, or with an empty value, nothing is asked.
  server.fake.ClearCalls();
  for (const auto& free :
       {JobOf(std::nullopt), JobOf(std::nullopt, {{v1::AntiAffinityRequiredJobName(), ""}})}) {
    auto kept = framework::RunFilter(plugin, state, free, nodes);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->Fit.size(), 2u);
  }
  EXPECT_TRUE(server.fake.Calls().empty());
}

}  // namespace
}  // namespace quellith::scheduler::plugins
