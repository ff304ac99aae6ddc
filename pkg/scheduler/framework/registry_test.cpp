#include "pkg/scheduler/framework/registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pkg/scheduler/framework/placement_state.h"

namespace quellith::scheduler::framework {
namespace {

class FakeFilter : public virtual FilterPlugin {
 public:
  explicit FakeFilter(std::string name) : name_(std::move(name)) {}
  std::string Name() const override { return name_; }
  bool Filter(const PlacementState&, const v1::Job&, const NodeInfo&) const override {
    return true;
  }
  std::string NoneFit(const PlacementState&, const v1::Job&) const override { return "none"; }

 private:
  std::string name_;
};

class FakeScore : public virtual ScorePlugin {
 public:
  FakeScore(std::string name, int64_t weight) : name_(std::move(name)), weight_(weight) {}
  std::string Name() const override { return name_; }
  Result<NodeScoreList> NormalizeScore(const PlacementState&, const v1::Job&,
                                       NodeScoreList scores) const override {
    return scores;
  }
  Result<int64_t> Score(const PlacementState&, const v1::Job&, const NodeInfo&) const override {
    return 0;
  }
  int64_t Weight() const override { return weight_; }

 private:
  std::string name_;
  int64_t weight_;
};

class FakeBoth : public FakeFilter, public FakeScore {
 public:
  FakeBoth(std::string name, int64_t weight) : FakeFilter(name), FakeScore(name, weight) {}
  std::string Name() const override { return FakeFilter::Name(); }
};

class Neither : public PluginInterface {
 public:
  std::string Name() const override { return "Neither"; }
};

// Filter-only, both, score-only, neither: the shapes the set-up splits.
Registry SampleRegistry() {
  Registry registry;
  EXPECT_TRUE(registry.Register("F1", std::make_shared<FakeFilter>("F1")));
  EXPECT_TRUE(registry.Register("B1", std::make_shared<FakeBoth>("B1", 2)));
  EXPECT_TRUE(registry.Register("S1", std::make_shared<FakeScore>("S1", 3)));
  EXPECT_TRUE(registry.Register("N1", std::make_shared<Neither>()));
  EXPECT_TRUE(registry.Register("F2", std::make_shared<FakeFilter>("F2")));
  return registry;
}

template <class P>
std::vector<std::string> Names(const std::vector<std::shared_ptr<P>>& plugins) {
  std::vector<std::string> names;
  for (const auto& plugin : plugins) names.push_back(plugin->Name());
  return names;
}

TEST(Registry, RegisterAndUnregister) {
  Registry registry = SampleRegistry();
  EXPECT_EQ(registry.Register("F1", std::make_shared<FakeFilter>("F1")).error(),
            "a plugin named F1 exists already");
  EXPECT_EQ(registry.size(), 5u);
  EXPECT_TRUE(registry.Unregister("S1"));
  EXPECT_EQ(registry.Unregister("S1").error(), "no plugin named S1 exists");
  EXPECT_EQ(GetPluginWeights(registry), (PluginWeights{{"B1", 2}}));
}

struct ProfileCase {
  std::string name;
  std::optional<ScheduleProfile> profile;
  std::vector<std::string> filters;
  std::vector<std::string> scores;
  PluginWeights weights;
  std::string error;  // non-empty: the set-up fails with it
};

TEST(Registry, SetupByProfile) {
  const std::vector<ProfileCase> cases = {
      {"no profile: everything, registration order, own weights",
       std::nullopt,
       {"F1", "B1", "F2"},
       {"B1", "S1"},
       {{"B1", 2}, {"S1", 3}}},
      {"only Disabled: the rest keep their own weights; unknown names ignored",
       ScheduleProfile{{}, {{"S1", 0}, {"F2", 0}, {"Nope", 9}}},
       {"F1", "B1"},
       {"B1"},
       {{"B1", 2}}},
      {"Enabled with weights: exactly those, the profile's weights, registration order",
       ScheduleProfile{{{"S1", 7}, {"F1", 5}, {"B1", 4}}, {}},
       {"F1", "B1"},
       {"B1", "S1"},
       {{"B1", 4}, {"F1", 5}, {"S1", 7}}},
      {"a name both disabled and enabled fails",
       ScheduleProfile{{{"B1", 1}}, {{"B1", 0}}},
       {},
       {},
       {},
       "found plugin=B1 in registry failed, please check your input profile."},
      {"an unknown enabled name fails",
       ScheduleProfile{{{"F1", 1}, {"Ghost", 1}}, {}},
       {},
       {},
       {},
       "found plugin=Ghost in registry failed, please check your input profile."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto loaded = SetupPlugins(SampleRegistry(), c.profile);
    if (!c.error.empty()) {
      ASSERT_FALSE(loaded);
      EXPECT_EQ(loaded.error(), c.error);
      continue;
    }
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(Names(loaded->filterPlugins), c.filters);
    EXPECT_EQ(Names(loaded->scorePlugins), c.scores);
    EXPECT_EQ(loaded->scorePluginWeight, c.weights);
  }
}

TEST(Registry, APluginInBothListsIsOneInstance) {
  auto loaded = SetupPlugins(SampleRegistry(), std::nullopt);
  ASSERT_TRUE(loaded);
  // State carried from Filter to Score needs the same object in both lists.
  const void* as_filter = dynamic_cast<const void*>(loaded->filterPlugins[1].get());
  const void* as_score = dynamic_cast<const void*>(loaded->scorePlugins[0].get());
  EXPECT_EQ(as_filter, as_score);
}

}  // namespace
}  // namespace quellith::scheduler::framework
