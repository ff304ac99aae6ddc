#include "pkg/scheduler/framework/filter_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pkg/scheduler/framework/placement_state.h"

namespace quellith::scheduler::framework {
namespace {

// What the fake keeps for a placement: the names it lets through.
struct Allowed : PluginData {
  std::vector<std::string> names;
};

// Keeps the names its PreFilter is given (or fails with `prepare_error`),
// and records every node it judges with the amounts it got.
class RecordingFilter : public FilterPlugin {
 public:
  std::string Name() const override { return "Recording"; }
  Outcome PreFilter(PlacementState& state, const v1::Job&,
                    const std::vector<v1::NodeResource>&) const override {
    ++prepared;
    if (!prepare_error.empty()) return std::unexpected(prepare_error);
    auto kept = std::make_shared<Allowed>();
    kept->names = allowed;
    state.plugins.Put(Name(), std::move(kept));
    return {};
  }
  bool Filter(const PlacementState& state, const v1::Job&, const NodeInfo& node) const override {
    judged.emplace_back(node.node.ObjectMeta.Name, &node.ints);
    const auto* kept = state.plugins.Get<Allowed>(Name());
    if (kept == nullptr) return false;
    return std::ranges::find(kept->names, node.node.ObjectMeta.Name) != kept->names.end();
  }
  std::string NoneFit(const PlacementState&, const v1::Job&) const override {
    return "recording: none";
  }

  std::vector<std::string> allowed;
  std::string prepare_error;
  mutable int prepared = 0;
  mutable std::vector<std::pair<std::string, const NodeInts*>> judged;
};

v1::NodeResource Named(const std::string& name) {
  v1::NodeResource node;
  node.ObjectMeta.Name = name;
  return node;
}

// A state made from `nodes` as the steps make it: one amount slot per place.
PlacementState StateOf(const std::vector<v1::NodeResource>& nodes) {
  PlacementState state;
  for (size_t i = 0; i < nodes.size(); ++i) {
    state.placeOf.insert_or_assign(nodes[i].ObjectMeta.Name, i);
    state.nameAt.push_back(nodes[i].ObjectMeta.Name);
  }
  state.nodeInts.resize(nodes.size());
  return state;
}

std::vector<std::string> Names(const std::vector<const v1::NodeResource*>& nodes) {
  std::vector<std::string> names;
  for (const auto* node : nodes) names.push_back(node->ObjectMeta.Name);
  return names;
}

TEST(RunFilter, FailuresComeFromTheFrameworkOrThePlugin) {
  struct Case {
    const char* name;
    std::vector<v1::NodeResource> nodes;
    std::vector<std::string> allowed;
    std::string prepare_error;
    std::string error;
    int prepared;   // PreFilter calls
    size_t judged;  // Filter calls
  };
  const std::vector<Case> cases = {
      {"an empty list is refused before anything is prepared",
       {},
       {"a"},
       "",
       "Plugin Recording filter nodes failed, job is nil or nodes is nil.",
       0,
       0},
      {"a failed preparation judges no node",
       {Named("a"), Named("b")},
       {"a"},
       "prepare broke",
       "prepare broke",
       1,
       0},
      {"no node fits: the plugin's own text",
       {Named("a"), Named("b")},
       {"c"},
       "",
       "recording: none",
       1,
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingFilter plugin;
    plugin.allowed = c.allowed;
    plugin.prepare_error = c.prepare_error;
    auto state = StateOf(c.nodes);
    auto result = RunFilter(plugin, state, v1::Job{}, c.nodes);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(plugin.prepared, c.prepared);
    EXPECT_EQ(plugin.judged.size(), c.judged);
  }
}

// Each node is judged once, in order, with the amounts at its own place,
// and reads what the plugin prepared for the placement.
TEST(RunFilter, JudgesEachNodeWithTheAmountsAtItsPlace) {
  const std::vector<v1::NodeResource> nodes = {Named("a"), Named("b"), Named("c")};
  RecordingFilter plugin;
  plugin.allowed = {"a", "c"};
  auto state = StateOf(nodes);
  auto result = RunFilter(plugin, state, v1::Job{}, nodes);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(Names(result->Fit), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(Names(result->NotFit), std::vector<std::string>{"b"});
  ASSERT_EQ(plugin.judged.size(), nodes.size());
  for (size_t place = 0; place < nodes.size(); ++place) {
    EXPECT_EQ(plugin.judged[place].first, nodes[place].ObjectMeta.Name);
    EXPECT_EQ(plugin.judged[place].second, &state.nodeInts[place]);
  }
}

TEST(PluginStates, EachPluginReadsItsOwnRecord) {
  struct Other : PluginData {};
  PluginStates states;
  auto kept = std::make_shared<Allowed>();
  kept->names = {"a"};
  states.Put("One", kept);
  states.Put("Two", std::make_shared<Other>());
  ASSERT_NE(states.Get<Allowed>("One"), nullptr);
  EXPECT_EQ(states.Get<Allowed>("One")->names, std::vector<std::string>{"a"});
  EXPECT_EQ(states.Get<Allowed>("Two"), nullptr);  // another type
  EXPECT_EQ(states.Get<Allowed>("Three"), nullptr);
  states.Put("One", nullptr);
  EXPECT_EQ(states.Get<Allowed>("One"), nullptr);
  EXPECT_NE(states.Get<Other>("Two"), nullptr);
}

}  // namespace
}  // namespace quellith::scheduler::framework
