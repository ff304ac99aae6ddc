#include "pkg/scheduler/framework/plugins/jobaffinity/job_affinity.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/api/v1/settings.h"
#include "pkg/scheduler/framework/filter_run.h"
#include "pkg/scheduler/framework/helper/testing/builders.h"
#include "pkg/scheduler/framework/plugins/job-affinity-antiaffinity/testing/named_job.h"

namespace quellith::scheduler::plugins {
namespace {

using scheduler::testing::JobOf;
using ::testing::ElementsAre;
using testing::Names;

v1::NodeResource LabelledNode(const std::string& ip, v1::Labels labels) {
  auto node = scheduler::testing::Node(ip, std::nullopt, std::nullopt);
  node.Spec.IP = ip;
  labels[v1::LabelNodeIP()] = ip;  // never a mark
  node.ObjectMeta.Labels = std::move(labels);
  return node;
}

v1::Job Affine(std::initializer_list<std::pair<const std::string, std::string>> keys) {
  return JobOf(std::nullopt, v1::Labels(keys));
}

std::vector<int64_t> Scores(const JobAffinity& plugin, const framework::PlacementState& state,
                            const v1::Job& job, const std::vector<v1::NodeResource>& nodes) {
  std::vector<int64_t> scores;
  for (const auto& node : nodes) {
    auto score = plugin.Score(state, job, {node, state.Amounts(node)});
    EXPECT_TRUE(score) << score.error();
    scores.push_back(score.value_or(-1));
  }
  return scores;
}

class JobAffinityTest : public ::testing::Test {
 protected:
  const std::string required = v1::AffinityRequiredJobName();
  const std::string preferred = v1::AffinityPreferredJobName();
  testing::NamedJobServer server;
  framework::PlacementState state = server.State();
  JobAffinity plugin;
  // Hosts .1 and .2 carry four marks: a&1, b&2, c&3 and the bare d.
  std::vector<v1::NodeResource> nodes = {
      LabelledNode("10.0.0.1", {{"a", "1"}, {"b", "2"}}),
      LabelledNode("10.0.0.2", {{"c", "3"}, {"d", ""}}),
      LabelledNode("10.0.0.3", {{"a", "1"}, {"c", "3"}, {"x", "y"}}),  // two of four
      LabelledNode("10.0.0.4", {{"d", "set"}}),  // d with a value is not the bare d
      scheduler::testing::Node("10.0.0.5", std::nullopt, std::nullopt),  // no labels
  };
};

TEST_F(JobAffinityTest, PreferredKeyKeepsEveryNodeAndScoresByHostsAndMarks) {
  server.Place("10.0.0.1", std::vector<std::string>{"10.0.0.1", "10.0.0.2"});
  // With both keys the preferred one decides, even though the required
  // key names a job nobody knows.
  for (const auto& job :
       {Affine({{preferred, "web"}}), Affine({{preferred, "web"}, {required, "web"}})}) {
    auto filtered = framework::RunFilter(plugin, state, job, nodes);
    ASSERT_TRUE(filtered) << filtered.error();
    EXPECT_EQ(filtered->Fit.size(), nodes.size());
    EXPECT_TRUE(filtered->NotFit.empty());
    EXPECT_THAT(Scores(plugin, state, job, nodes), ElementsAre(100, 100, 50, 0, 0));
  }
  // The lookup went to the first node's server, with that server's token.
  const auto calls = server.fake.Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().ip, "10.0.0.1");
  EXPECT_EQ(calls.back().token, "token-10.0.0.1");
  EXPECT_EQ(calls.back().conditions.at("name"), std::vector<std::string>{"web"});

  // A job without job affinity, placed next, reads none of those hosts.
  const auto plain = Affine({});
  ASSERT_TRUE(framework::RunFilter(plugin, state, plain, nodes));
  EXPECT_THAT(Scores(plugin, state, plain, nodes), ElementsAre(0, 0, 0, 0, 0));
  const auto empty_value = Affine({{preferred, ""}});
  EXPECT_THAT(Scores(plugin, state, empty_value, nodes), ElementsAre(0, 0, 0, 0, 0));
}

TEST_F(JobAffinityTest, RequiredKeyKeepsOnlyTheNamedJobsHosts) {
  server.Place("10.0.0.1", std::vector<std::string>{"10.0.0.3"});
  const auto job = Affine({{required, "web"}});
  auto filtered = framework::RunFilter(plugin, state, job, nodes);
  ASSERT_TRUE(filtered) << filtered.error();
  EXPECT_THAT(Names(filtered->Fit), ElementsAre("10.0.0.3"));
  EXPECT_EQ(filtered->NotFit.size(), 4u);
  EXPECT_THAT(Scores(plugin, state, job, nodes), ElementsAre(0, 0, 100, 0, 0));

  // The host is not among the candidates.
  server.Place("10.0.0.1", std::vector<std::string>{"10.0.0.8"});
  auto none = framework::RunFilter(plugin, state, job, nodes);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "not nodes fit.");
}

TEST_F(JobAffinityTest, FilterFailures) {
  const auto job = Affine({{required, "web"}});
  // Not placed yet.
  server.Place("10.0.0.1", std::nullopt);
  auto waiting = framework::RunFilter(plugin, state, job, nodes);
  ASSERT_FALSE(waiting);
  EXPECT_EQ(waiting.error(), "job's status sched info is nil.");
  // The lookup fails: the filter's text names the job, not the cause.
  server.fake.SetGet("10.0.0.1", "jobs", std::unexpected(std::string("refused")));
  auto unreadable = framework::RunFilter(plugin, state, job, nodes);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error(),
            "Plugin JobAffinity filter nodes failed, get job=web from data failed, err.");
  auto no_nodes = framework::RunFilter(plugin, state, job, {});
  ASSERT_FALSE(no_nodes);
  EXPECT_EQ(no_nodes.error(),
            "Plugin JobAffinity filter nodes failed, job is nil or nodes is nil.");
}

TEST_F(JobAffinityTest, LongMarksAndBareKeysHoldingAnAmpersand) {
  // The host carries the marks "a&1" (a bare key) and a long one.
  nodes = {
      LabelledNode("10.0.0.1", {{"a&1", ""}, {"host.example.io/os", "linux"}}),
      LabelledNode("10.0.0.2", {{"a", "1"}, {"a&1", ""}}),  // one mark twice: counted once
      LabelledNode("10.0.0.3", {{"host.example.io/os", "linux"}}),
      LabelledNode("10.0.0.4", {{"host.example.io/os", "linuz"}}),  // differs in its last byte
      LabelledNode("10.0.0.5", {{"a", "1"}}),
  };
  server.Place("10.0.0.1", std::vector<std::string>{"10.0.0.1"});
  const auto job = Affine({{preferred, "web"}});
  ASSERT_TRUE(framework::RunFilter(plugin, state, job, nodes));
  EXPECT_THAT(Scores(plugin, state, job, nodes), ElementsAre(100, 50, 50, 0, 50));
}

// The hosts belong to the placement whose filter read them: another
// placement's state, whose filter did not run, scores none of them.
TEST_F(JobAffinityTest, HostsBelongToThePlacementThatReadThem) {
  server.Place("10.0.0.1", std::vector<std::string>{"10.0.0.1", "10.0.0.2"});
  const auto job = Affine({{preferred, "web"}});
  ASSERT_TRUE(framework::RunFilter(plugin, state, job, nodes));
  EXPECT_THAT(Scores(plugin, state, job, nodes), ElementsAre(100, 100, 50, 0, 0));
  framework::PlacementState other = server.State();
  EXPECT_THAT(Scores(plugin, other, job, nodes), ElementsAre(0, 0, 0, 0, 0));
}

TEST(LabelMark, KeyAndValueOrTheBareKey) {
  EXPECT_EQ(LabelMark("k", "v"), "k&v");
  EXPECT_EQ(LabelMark("k", ""), "k");
}

}  // namespace
}  // namespace quellith::scheduler::plugins
