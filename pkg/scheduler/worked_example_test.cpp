// One placement with all sixteen in-tree plugins on five nodes, for three job
// shapes, against scores worked out by hand from the plugins' rules (the
// arithmetic is written out beside each table). The peers answer from the
// in-process fake: the running tasks of every node and the named job.
//
// The nodes (capacity CPU 8, memory 16Gi for all; G = 1Gi = 1073741824):
//
//   node      available      gpu capacity / available       util  arch   prio tasks taint
//   10.0.0.1  4 cpu, 8Gi     nvidia 2,32Gi / 2,32Gi          50%   arm64   3    12
//   10.0.0.2  6 cpu, 8Gi     amd 2,32Gi + other 1,16Gi / all  -    x86_64  7     0
//   10.0.0.3  2 cpu, 4Gi     none                             -    arm64   -    20
//   10.0.0.4  8 cpu, 16Gi    nvidia 4,64Gi / 2,32Gi          25%   x86_64 -2     5
//   10.0.0.5  6 cpu, 12Gi    nvidia 2,32Gi / 2,32Gi           -    arm64  10    15   unschedulable
//
// Every node carries its node-ip, OS ("linux") and architecture labels, a
// device-class label per GPU factory, and its priority label where it has one.
// The job asks for 2 CPU and 4Gi; shape b adds one gpu (core 1, 8Gi) without
// factory; shape c adds two restrictions (OS linux; architecture arm64 or
// the amd class), both unschedulable tolerations, the preferred affinity to
// the job "trainer" (placed on 10.0.0.2), the node-priority key and the
// preferred local-node key with the redirect label 10.0.0.5.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

#include "pkg/api/v1/settings.h"
#include "pkg/clientset/peer_tokens.h"
#include "pkg/clientset/peers/testing/fake_remote.h"
#include "pkg/scheduler/framework/helper/placement.h"
#include "pkg/scheduler/framework/helper/testing/builders.h"
#include "pkg/scheduler/framework/plugins/registry.h"
#include "pkg/scheduler/schedule_steps.h"

namespace quellith::scheduler {
namespace {

using testing::Dev;
using testing::Sets;

const std::string& Domain() { return v1::LabelDomain(); }

struct NodeLine {
  std::string ip;
  v1::ResourceSets capacity, available;
  std::vector<std::string> factories;     // device-class labels
  std::map<std::string, int64_t> gpuUse;  // factory -> core utilisation
  std::string arch, priority;
  int tasks = 0;
  bool unschedulable = false;
};

std::vector<NodeLine> Lines() {
  return {
      {"10.0.0.1",
       Sets("8", "16Gi", "", {Dev("gpu", "nvidia", "2", "32Gi")}),
       Sets("4", "8Gi", "", {Dev("gpu", "nvidia", "2", "32Gi")}),
       {"gpu/nvidia"},
       {{"nvidia", 50}},
       "arm64",
       "3",
       12,
       false},
      {"10.0.0.2",
       Sets("8", "16Gi", "", {Dev("gpu", "amd", "2", "32Gi"), Dev("gpu", "other", "1", "16Gi")}),
       Sets("6", "8Gi", "", {Dev("gpu", "amd", "2", "32Gi"), Dev("gpu", "other", "1", "16Gi")}),
       {"gpu/amd", "gpu/other"},
       {},
       "x86_64",
       "7",
       0,
       false},
      {"10.0.0.3", Sets("8", "16Gi"), Sets("2", "4Gi"), {}, {}, "arm64", "", 20, false},
      {"10.0.0.4",
       Sets("8", "16Gi", "", {Dev("gpu", "nvidia", "4", "64Gi")}),
       Sets("8", "16Gi", "", {Dev("gpu", "nvidia", "2", "32Gi")}),
       {"gpu/nvidia"},
       {{"nvidia", 25}},
       "x86_64",
       "-2",
       5,
       false},
      {"10.0.0.5",
       Sets("8", "16Gi", "", {Dev("gpu", "nvidia", "2", "32Gi")}),
       Sets("6", "12Gi", "", {Dev("gpu", "nvidia", "2", "32Gi")}),
       {"gpu/nvidia"},
       {},
       "arm64",
       "10",
       15,
       true},
  };
}

v1::NodeResource MakeNode(const NodeLine& line) {
  auto node = testing::Node(line.ip, line.capacity, line.available);
  node.Spec.IP = line.ip;
  node.Spec.NodeType = "server";
  node.ObjectMeta.Labels = {
      {v1::LabelNodeIP(), line.ip}, {v1::LabelHostOS(), "linux"}, {v1::LabelCPUArch(), line.arch}};
  for (const auto& key : line.factories) {
    const auto slash = key.find('/');
    node.ObjectMeta.Labels[key.substr(0, slash) + "." + Domain() + "/" + key.substr(slash + 1)] =
        "";
  }
  if (!line.priority.empty())
    node.ObjectMeta.Labels["scheduling." + Domain() + "/node-priority"] = line.priority;
  if (line.unschedulable) node.ObjectMeta.Taints["taint." + Domain() + "/unschedulable"] = "true";
  v1::ResourcesUtil util;
  for (const auto& [factory, use] : line.gpuUse)
    util.DevicesUtil.push_back({"gpu", factory, line.ip + "-0", use, 0});
  node.Status.Utilization = util;
  return node;
}

v1::Job MakeJob(char shape) {
  auto job = testing::JobOf(Sets("2", "4Gi"), {}, std::string("example-") + shape);
  if (shape != 'a') job.Spec.Requests->Devices.push_back(Dev("gpu", "", "1", "8Gi"));
  if (shape == 'c') {
    job.Spec.Restrictions = {
        {.Conditions = {{v1::LabelHostOS(), "linux"}}},
        {.Conditions = {{v1::LabelCPUArch(), "arm64"}, {"gpu." + Domain() + "/amd", ""}}}};
    job.Spec.Tolerations = {{"tolerations." + Domain() + "/unschedulable", "true"},
                            {"taint." + Domain() + "/unschedulable", "true"}};
    job.Spec.Affinity = {{v1::AffinityPreferredJobName(), "trainer"},
                         {v1::AffinityRequiredNodePriority(), "true"},
                         {v1::AffinityPreferredLocalNode(), "true"}};
    job.ObjectMeta.Labels[v1::LabelRedirectNodeIP()] = "10.0.0.5";
  }
  return job;
}

v1::RawJson TextData(const nlohmann::json& rows) { return {nlohmann::json(rows.dump()).dump()}; }

struct Example {
  char shape;
  std::vector<std::string> fit;
  // Per score plugin, the weighted normalised score of each fit node, in
  // the order of `fit`.
  std::map<std::string, std::vector<int64_t>> scores;
  std::vector<int64_t> totals;
  std::string host;
  std::string gpuFactory;  // of the task's gpu; "" without one
};

// The hand-worked tables. Notation: share(cap, avail, req) = (avail − req)
// × 100 ÷ cap; used fraction = (req + cap − avail) ÷ cap; normalisation
// x → trunc(100 × x ÷ max).
std::vector<Example> Examples() {
  return {
      // (a) 10.0.0.5 is out (its taint, no toleration); the rest fit.
      //  LeastAllocated: .1 (25+25)/2=25, .2 (50+25)/2=37, .3 0, .4 75 → 33 49 0 100.
      //  Balanced: .1 0.75/0.75 → 100, .2 0.5/0.75 → 100×(1−0.125)=87, .3 1/1 → 100,
      //    .4 0.25/0.25 → 100 → max 100.
      //  Remain: items CPU m and memory bytes, each ÷ 2: .1 1000+2G=2147484648,
      //    .2 2000+2G=2147485648, .3 0, .4 3000+6G=6442453944 → 33 33 0 100.
      //  TasksNums: raw 2 0 10 0, reversed over 10 → 80 100 0 100.
      //  GPU: .1 2000×150×50% = 150000, .2 2000×70+1000×20 = 160000, .3 0,
      //    .4 4000×150×75% = 450000 → 33 35 0 100.
      {'a',
       {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"},
       {{"NodeRedirectPriority", {0, 0, 0, 0}},
        {"NodeResourcesPriority", {0, 0, 0, 0}},
        {"JobAffinity", {0, 0, 0, 0}},
        {"NodeResourcesLeastAllocated", {33, 49, 0, 100}},
        {"NodeResourcesBalancedAllocated", {100, 87, 100, 100}},
        {"NodeRemainResources", {33, 33, 0, 100}},
        {"NodePriority", {0, 0, 0, 0}},
        {"NodeTasksNums", {80, 100, 0, 100}},
        {"GPUPriority", {33, 35, 0, 100}}},
       {279, 304, 100, 500},
       "10.0.0.4",
       ""},
      // (b) 10.0.0.3 has no device to offer and 10.0.0.5 stays tainted.
      //  LeastAllocated, items CPU, memory and the gpu by type ((core share +
      //    memory share) ÷ 2): .1 25 25 (50+75)/2=62 → 37, .2 50 25 (66+83)/2=74 → 49,
      //    .4 75 75 (25+37)/2=31 → 60 → 61 81 100.
      //  Balanced, population deviation of the fractions CPU, memory, gpu core,
      //    gpu memory: .1 0.75 0.75 0.5 0.25 → 79, .2 0.5 0.75 1/3 1/6 → 78,
      //    .4 0.25 0.25 0.75 0.625 → 77 → 100 98 97.
      //  Remain, items CPU, memory, gpu (core ÷ 2 + memory ÷ 2), each ÷ 3:
      //    .1 2000 4G 500+12G → 666+1431655765+4294967462 = 5726623893,
      //    .2 4000 4G 1000+20G → 1333+1431655765+7158279160 = 8589936258,
      //    .4 6000 12G 500+12G → 2000+4294967296+4294967462 = 8589936758 → 66 99 100.
      //  TasksNums: raw 2 0 0 → 0 100 100.  GPU: as in (a) → 33 35 100.
      {'b',
       {"10.0.0.1", "10.0.0.2", "10.0.0.4"},
       {{"NodeRedirectPriority", {0, 0, 0}},
        {"NodeResourcesPriority", {0, 0, 0}},
        {"JobAffinity", {0, 0, 0}},
        {"NodeResourcesLeastAllocated", {61, 81, 100}},
        {"NodeResourcesBalancedAllocated", {100, 98, 97}},
        {"NodeRemainResources", {66, 99, 100}},
        {"NodePriority", {0, 0, 0}},
        {"NodeTasksNums", {0, 100, 100}},
        {"GPUPriority", {33, 35, 100}}},
       {260, 413, 497},
       "10.0.0.4",
       "nvidia"},
      // (c) 10.0.0.4 meets no alternative of the second restriction, 10.0.0.3
      //  has no device; 10.0.0.5 is tolerated now.
      //  Redirect: preferred local node 10.0.0.5 → 50 there, 0 elsewhere.
      //  JobAffinity: the host 10.0.0.2 → 100; its five marks (os&linux,
      //    arch&x86_64, the amd and other classes, priority&7); .1 and .5 share
      //    os&linux alone → 1 × 100 ÷ 5 = 20.
      //  LeastAllocated: .5 50 50 (50+75)/2=62 → 54; raw 37 49 54 → 68 90 100.
      //  Balanced: .5 0.5 0.5 0.5 0.25 → 89; raw 79 78 89 → 88 87 100.
      //  Remain: .5 4000 8G 500+12G → 1333+2863311530+4294967462 = 7158280325;
      //    raw 5726623893 8589936258 7158280325 → 66 100 83.
      //  NodePriority: 3 7 10 → 30 70 100.  TasksNums: raw 2 0 5 → 60 100 0.
      //  GPU: 150000 160000 300000 → 50 53 100.
      {'c',
       {"10.0.0.1", "10.0.0.2", "10.0.0.5"},
       {{"NodeRedirectPriority", {0, 0, 50}},
        {"NodeResourcesPriority", {0, 0, 0}},
        {"JobAffinity", {20, 100, 20}},
        {"NodeResourcesLeastAllocated", {68, 90, 100}},
        {"NodeResourcesBalancedAllocated", {88, 87, 100}},
        {"NodeRemainResources", {66, 100, 83}},
        {"NodePriority", {30, 70, 100}},
        {"NodeTasksNums", {60, 100, 0}},
        {"GPUPriority", {50, 53, 100}}},
       {382, 600, 553},
       "10.0.0.2",
       "amd"},
  };
}

TEST(WorkedExample, AllSixteenPluginsPlaceEachShapeAsWorkedOutByHand) {
  auto plugins = framework::SetupPlugins(plugins::NewInTreeRegistry(), std::nullopt);
  ASSERT_TRUE(plugins) << plugins.error();
  ASSERT_EQ(plugins->filterPlugins.size(), 10u);
  ASSERT_EQ(plugins->scorePlugins.size(), 9u);

  peers::testing::FakeRemote fake;
  std::vector<v1::NodeResource> nodes;
  for (const auto& line : Lines()) {
    nodes.push_back(MakeNode(line));
    auto rows = nlohmann::json::array();
    for (int i = 0; i < line.tasks; ++i) rows.push_back({{"name", "t" + std::to_string(i)}});
    fake.SetGet(line.ip, "tasks", TextData(rows));
  }
  // The named job, asked of the first node's server.
  fake.SetGet("10.0.0.1", "jobs",
              TextData(nlohmann::json::array(
                  {{{"name", "trainer"},
                    {"scheduleResult", R"([{"taskName":"trainer-0","ip":"10.0.0.2"}])"}}})),
              "name");

  for (const auto& example : Examples()) {
    SCOPED_TRACE(std::string("shape ") + example.shape);
    const v1::Job job = MakeJob(example.shape);
    peers::Remote remote = fake.remote();
    clientset::PeerTokenStore tokens("10.0.0.99", "own", remote.fetch_token);
    auto state = helper::BuildPlacementState(job, nodes);
    state.remote = {.servers = remote.servers.get(), .tokens = &tokens};
    PlacementInputs in{.job = job, .nodes = nodes, .plugins = *plugins, .state = state};

    auto fit = findFitNodes(in);
    ASSERT_TRUE(fit) << fit.error();
    std::vector<std::string> fit_names;
    for (const auto* node : *fit) fit_names.push_back(node->ObjectMeta.Name);
    EXPECT_EQ(fit_names, example.fit);

    auto scored = prioritizeNodes(in, *fit);
    ASSERT_TRUE(scored) << scored.error();
    std::map<std::string, std::vector<int64_t>> scores;
    std::vector<int64_t> totals;
    for (const auto& node : *scored) {
      int64_t total = 0;
      for (const auto& score : node.Scores) {
        scores[score.Name].push_back(score.Score);
        total += score.Score;
      }
      totals.push_back(total);
    }
    EXPECT_EQ(scores, example.scores);
    EXPECT_EQ(totals, example.totals);

    auto hosts = selectHosts(in, std::move(*scored), *fit);
    ASSERT_TRUE(hosts) << hosts.error();
    ASSERT_EQ(hosts->size(), 1u);
    const auto& info = hosts->front();
    EXPECT_EQ(info.TaskName, job.ObjectMeta.Name + "-0");
    EXPECT_EQ(info.IP, example.host);
    ASSERT_TRUE(info.Resources);
    EXPECT_EQ(info.Resources->CPU->String(), "2");
    EXPECT_EQ(info.Resources->Memory->String(), "4Gi");
    if (example.gpuFactory.empty()) {
      EXPECT_TRUE(info.Resources->Devices.empty());
    } else {
      ASSERT_EQ(info.Resources->Devices.size(), 1u);
      EXPECT_EQ(info.Resources->Devices[0].Factory, example.gpuFactory);
    }
  }
}

}  // namespace
}  // namespace quellith::scheduler
