#include "pkg/scheduler/framework/plugins/nodetasksnums/tasks_nums.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/clientset/peer_tokens.h"
#include "pkg/clientset/peers/testing/fake_remote.h"
#include "pkg/scheduler/framework/helper/testing/builders.h"
#include "pkg/scheduler/framework/placement_state.h"

namespace quellith::scheduler::plugins {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Data that is a JSON text holding `count` running task rows.
v1::RawJson Tasks(int count) {
  auto rows = nlohmann::json::array();
  for (int i = 0; i < count; ++i) rows.push_back({{"name", "t" + std::to_string(i)}});
  return {nlohmann::json(rows.dump()).dump()};
}

v1::NodeResource At(const std::string& ip) {
  auto node = scheduler::testing::Node(ip, std::nullopt, std::nullopt);
  node.Spec.IP = ip;
  return node;
}

struct Cycle {
  peers::testing::FakeRemote fake;
  peers::Remote remote = fake.remote();
  clientset::PeerTokenStore tokens{"10.0.0.99", "own", remote.fetch_token};
  framework::PlacementState state;
  Cycle() { state.remote = {.servers = remote.servers.get(), .tokens = &tokens}; }

  std::vector<int64_t> Normalised(const std::vector<v1::NodeResource>& nodes) {
    TasksNums plugin;
    const auto job = scheduler::testing::JobOf(std::nullopt);
    framework::NodeScoreList scores;
    for (const auto& node : nodes) {
      auto score = plugin.Score(state, job, {node, state.Amounts(node)});
      EXPECT_TRUE(score);  // never fails
      scores.push_back(framework::NodeScore{node.ObjectMeta.Name, score.value_or(-1)});
    }
    auto normalised = plugin.NormalizeScore(state, job, scores);
    EXPECT_TRUE(normalised);
    std::vector<int64_t> values;
    for (const auto& s : normalised.value_or(framework::NodeScoreList{})) values.push_back(s.Score);
    return values;
  }
};

TEST(NodeTasksNums, BusyNodesRankLowerAndSilentOnesLowest) {
  Cycle cycle;
  cycle.fake.SetGet("10.0.0.1", "tasks", Tasks(10));                                // raw 0
  cycle.fake.SetGet("10.0.0.2", "tasks", Tasks(15));                                // raw 5
  cycle.fake.SetGet("10.0.0.3", "tasks", std::unexpected(std::string("refused")));  // raw 100
  const std::vector<v1::NodeResource> nodes = {At("10.0.0.1"), At("10.0.0.2"), At("10.0.0.3")};
  EXPECT_THAT(cycle.Normalised(nodes), ElementsAre(100, 95, 0));

  // Each node's own server is asked for its running tasks with its token.
  for (const auto& call : cycle.fake.Calls()) {
    if (call.what != "GET tasks") continue;
    EXPECT_EQ(call.token, "token-" + call.ip);
    using C = std::map<std::string, std::vector<std::string>>;
    EXPECT_EQ(call.conditions,
              (C{{"host_ip", {call.ip}}, {"state", {"Running"}}, {"sync", {"true"}}}));
  }
}

TEST(NodeTasksNums, TenTasksOrFewerEverywhereScoresAllAlike) {
  Cycle cycle;
  cycle.fake.SetGet("10.0.0.1", "tasks", Tasks(0));
  cycle.fake.SetGet("10.0.0.2", "tasks", Tasks(10));
  EXPECT_THAT(cycle.Normalised({At("10.0.0.1"), At("10.0.0.2")}), ElementsAre(100, 100));
}

TEST(NodeTasksNums, NodesThatCannotBeCountedRankLikeOneWith110Tasks) {
  struct Case {
    std::string name;
    std::optional<Result<std::string>> token;
    Result<v1::RawJson> tasks;
  };
  const std::vector<Case> cases = {
      {"no token", Result<std::string>(std::unexpected(std::string("wrong password"))), Tasks(0)},
      {"an empty token", Result<std::string>(""), Tasks(0)},
      {"the listing fails", std::nullopt, std::unexpected(std::string("refused"))},
      {"no data", std::nullopt, v1::RawJson{}},
      {"null data", std::nullopt, v1::RawJson{"null"}},
      {"data that is not text", std::nullopt, v1::RawJson{"[]"}},
      {"text that is not a list", std::nullopt, v1::RawJson{R"("{}")"}},
      {"an empty text", std::nullopt, v1::RawJson{R"("")"}},
      {"a list of numbers", std::nullopt, v1::RawJson{R"("[1,2]")"}},
      {"a list of lists", std::nullopt, v1::RawJson{R"("[[{}]]")"}},
      {"a list cut short", std::nullopt, v1::RawJson{R"("[{},{")"}},
      {"a list and more", std::nullopt, v1::RawJson{R"("[{}] [{}]")"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Cycle cycle;
    if (c.token) cycle.fake.SetToken("10.0.0.2", *c.token);
    cycle.fake.SetGet("10.0.0.1", "tasks", Tasks(120));  // raw 110
    cycle.fake.SetGet("10.0.0.2", "tasks", c.tasks);
    EXPECT_THAT(cycle.Normalised({At("10.0.0.1"), At("10.0.0.2")}), ElementsAre(0, 10));
  }
  // Without a token store (no cycle) every node is uncounted.
  Cycle none;
  none.state.remote.tokens = nullptr;
  EXPECT_THAT(none.Normalised({At("10.0.0.1")}), ElementsAre(0));
}

}  // namespace
}  // namespace quellith::scheduler::plugins
