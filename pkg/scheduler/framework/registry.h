// The plugin registry, the profile that selects plugins and weights, and the
// set-up that splits a registry into the filter and score lists.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pkg/scheduler/framework/interface.h"
#include "util/result/result.h"

namespace quellith::scheduler::framework {

// Plugins by name, in the order they were registered; that order is the
// order of the filter and score lists.
class Registry {
 public:
  using Entry = std::pair<std::string, std::shared_ptr<PluginInterface>>;

  // Adds the plugin under `name`. Fails with "a plugin named <name> exists
  // already" when the name is taken (the registry is unchanged).
  Outcome Register(const std::string& name, std::shared_ptr<PluginInterface> plugin);
  // Removes the entry. Fails with "no plugin named <name> exists".
  Outcome Unregister(const std::string& name);
  // The plugin under `name`, or nullptr.
  std::shared_ptr<PluginInterface> Find(const std::string& name) const;

  const std::vector<Entry>& Entries() const { return entries_; }
  size_t size() const { return entries_.size(); }

 private:
  std::vector<Entry> entries_;
};

// Plugin name → weight.
using PluginWeights = std::map<std::string, int64_t>;

// Weight() of every entry that is a score plugin.
PluginWeights GetPluginWeights(const Registry& registry);

// One plugin of a profile.
struct Plugin {
  std::string Name;
  int64_t Weight = 0;
};

struct ScheduleProfile {
  std::vector<Plugin> Enabled;
  std::vector<Plugin> Disabled;
};

// What the scheduler runs: the lists in registration order and the weights.
struct LoadedPlugins {
  std::vector<std::shared_ptr<FilterPlugin>> filterPlugins;
  std::vector<std::shared_ptr<ScorePlugin>> scorePlugins;
  PluginWeights scorePluginWeight;
};

// Sets up the plugins from `registry`:
//   - without a profile, every entry with its own weight;
//   - with one, the Disabled names that are registered are removed (others
//     ignored); then, when Enabled is not empty, only the Enabled names stay,
//     each with the profile's weight (a filter-only plugin gets one too).
//     An Enabled name not left in the registry fails with "found
//     plugin=<name> in registry failed, please check your input profile.".
// Each entry joins the filter list, the score list, both or neither by what
// it implements, in registration order. Logs the loaded names and weights.
Result<LoadedPlugins> SetupPlugins(Registry registry,
                                   const std::optional<ScheduleProfile>& profile);

}  // namespace quellith::scheduler::framework
