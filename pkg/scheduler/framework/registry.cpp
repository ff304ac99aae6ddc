#include "pkg/scheduler/framework/registry.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "util/log/log.h"

namespace quellith::scheduler::framework {
namespace {

// A list of names as "[a b c]".
std::string NamesText(const std::vector<std::string>& names) {
  return fmt::format("[{}]", fmt::join(names, " "));
}

// The weights as "map[a:1 b:1]".
std::string WeightsText(const PluginWeights& weights) {
  std::vector<std::string> items;
  for (const auto& [name, weight] : weights) items.push_back(fmt::format("{}:{}", name, weight));
  return fmt::format("map[{}]", fmt::join(items, " "));
}

// Keeps only the Enabled names, with the profile's weights.
Outcome ApplyEnabled(Registry& registry, PluginWeights& weights,
                     const std::vector<Plugin>& enabled) {
  PluginWeights chosen;
  for (const auto& plugin : enabled) {
    if (!registry.Find(plugin.Name)) {
      return std::unexpected(fmt::format(
          "found plugin={} in registry failed, please check your input profile.", plugin.Name));
    }
    chosen[plugin.Name] = plugin.Weight;
  }
  std::vector<std::string> drop;
  for (const auto& [name, plugin] : registry.Entries()) {
    if (!chosen.contains(name)) drop.push_back(name);
  }
  for (const auto& name : drop) (void)registry.Unregister(name);
  weights = std::move(chosen);
  return {};
}

}  // namespace

Outcome Registry::Register(const std::string& name, std::shared_ptr<PluginInterface> plugin) {
  if (Find(name)) return std::unexpected(fmt::format("a plugin named {} exists already", name));
  entries_.emplace_back(name, std::move(plugin));
  return {};
}

Outcome Registry::Unregister(const std::string& name) {
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const Entry& entry) { return entry.first == name; });
  if (it == entries_.end()) return std::unexpected(fmt::format("no plugin named {} exists", name));
  entries_.erase(it);
  return {};
}

std::shared_ptr<PluginInterface> Registry::Find(const std::string& name) const {
  for (const auto& [entry_name, plugin] : entries_) {
    if (entry_name == name) return plugin;
  }
  return nullptr;
}

PluginWeights GetPluginWeights(const Registry& registry) {
  PluginWeights weights;
  for (const auto& [name, plugin] : registry.Entries()) {
    if (auto score = std::dynamic_pointer_cast<ScorePlugin>(plugin))
      weights[name] = score->Weight();
  }
  return weights;
}

Result<LoadedPlugins> SetupPlugins(Registry registry,
                                   const std::optional<ScheduleProfile>& profile) {
  PluginWeights weights = GetPluginWeights(registry);
  if (profile) {
    for (const auto& plugin : profile->Disabled) {
      if (registry.Unregister(plugin.Name)) weights.erase(plugin.Name);
    }
    if (!profile->Enabled.empty()) {
      if (auto applied = ApplyEnabled(registry, weights, profile->Enabled); !applied) {
        return ErrorOf(applied);
      }
    }
  }
  LoadedPlugins loaded;
  std::vector<std::string> filter_names, score_names;
  for (const auto& [name, plugin] : registry.Entries()) {
    if (auto filter = std::dynamic_pointer_cast<FilterPlugin>(plugin)) {
      loaded.filterPlugins.push_back(std::move(filter));
      filter_names.push_back(name);
    }
    if (auto score = std::dynamic_pointer_cast<ScorePlugin>(plugin)) {
      loaded.scorePlugins.push_back(std::move(score));
      score_names.push_back(name);
    }
  }
  loaded.scorePluginWeight = std::move(weights);
  log::Info("loaded plugins success, filter-plugins: {}, score-plugins: {}, score-weight: {}.",
            NamesText(filter_names), NamesText(score_names), WeightsText(loaded.scorePluginWeight));
  return loaded;
}

}  // namespace quellith::scheduler::framework
