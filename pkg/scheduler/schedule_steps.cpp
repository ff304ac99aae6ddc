#include "pkg/scheduler/schedule_steps.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>

#include "pkg/scheduler/framework/filter_run.h"
#include "pkg/scheduler/framework/helper/placement.h"
#include "util/executor/executor.h"
#include "util/log/level.h"
#include "util/log/log.h"

namespace quellith::scheduler {
namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// A missing quantity counts as zero.
const v1::Quantity& OrZero(const std::optional<v1::Quantity>& quantity) {
  static const v1::Quantity kZero;
  return quantity ? *quantity : kZero;
}

// One filter plugin's verdict: the nodes it rejected, or its failure text.
struct notFitInfo {
  std::vector<const v1::NodeResource*> notFit;
  std::string err;
};

// Whether `state` was made from `nodes` (the same records, names in the
// same places) and so knows the last place of each of their names.
bool StateListsNodes(const framework::PlacementState& state,
                     const std::vector<v1::NodeResource>& nodes) {
  if (state.nameAt.size() != nodes.size() || state.nodeInts.size() != nodes.size()) return false;
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (state.nameAt[i] != nodes[i].ObjectMeta.Name) return false;
  }
  return true;
}

// Whether no two of `nodes` share a name, as `state` made from them knows.
bool NamesAreUnique(const framework::PlacementState& state,
                    const std::vector<v1::NodeResource>& nodes) {
  return StateListsNodes(state, nodes) && state.placeOf.size() == nodes.size();
}

// The snapshot's nodes grouped by name: nodes of one name share a group.
// Where the state was made from the same nodes, a name's group is its last
// place there and no names are hashed again.
struct FilterNameGroups {
  std::vector<size_t> ofNode;  // per node, its group
  size_t count = 0;
  std::unordered_map<std::string_view, size_t> byName;
  const framework::PlacementState* state = nullptr;  // when groups are places

  FilterNameGroups(const std::vector<v1::NodeResource>& nodes,
                   const framework::PlacementState& placement) {
    ofNode.reserve(nodes.size());
    if (StateListsNodes(placement, nodes)) {
      state = &placement;
      count = nodes.size();
      const bool repeat = placement.placeOf.size() != nodes.size();
      for (size_t i = 0; i < nodes.size(); ++i)
        ofNode.push_back(repeat ? placement.placeOf.at(placement.nameAt[i]) : i);
      return;
    }
    byName.reserve(nodes.size());
    for (const auto& node : nodes) {
      auto [at, added] = byName.emplace(node.ObjectMeta.Name, count);
      if (added) ++count;
      ofNode.push_back(at->second);
    }
  }
  // The group of `node`: by its place when it is one of `nodes`, else by
  // its name; none for a name no node has.
  std::optional<size_t> Of(const v1::NodeResource& node,
                           const std::vector<v1::NodeResource>& nodes) const {
    const v1::NodeResource* first = nodes.data();
    if (std::less_equal<>()(first, &node) && std::less<>()(&node, first + nodes.size()))
      return ofNode[static_cast<size_t>(&node - first)];
    if (state) {
      auto at = state->placeOf.find(node.ObjectMeta.Name);
      if (at == state->placeOf.end()) return std::nullopt;
      return at->second;
    }
    auto at = byName.find(node.ObjectMeta.Name);
    if (at == byName.end()) return std::nullopt;
    return at->second;
  }
};

// The place of a fit node in the nodes of `in` (fit nodes point into them).
size_t PlaceOf(const PlacementInputs& in, const v1::NodeResource& node) {
  const v1::NodeResource* first = in.nodes.data();
  if (std::less_equal<>()(first, &node) && std::less<>()(&node, first + in.nodes.size()))
    return static_cast<size_t>(&node - first);
  return SIZE_MAX;
}

// Per score plugin (in plugin order) its scores over the nodes; an empty
// list where the plugin scored no node.
using PluginScoreLists = std::vector<framework::NodeScoreList>;

// Every score plugin's Score for one node, one after another, into
// `scores` (one per plugin, in plugin order; 0 where a plugin failed).
// Gives the node's failures joined by "; ", empty when there are none.
std::string scoreOneNode(const PlacementInputs& in, const framework::NodeInfo& node,
                         int64_t* scores) {
  std::vector<std::string> failures;
  for (const auto& plugin : in.plugins.scorePlugins) {
    auto score = plugin->Score(in.state, in.job, node);
    if (!score) {
      auto text = fmt::format("Plugin={} score failed for job={}, {}", plugin->Name(),
                              in.job.ObjectMeta.Name, score.error());
      log::Error("{}", text);
      failures.push_back(std::move(text));
    }
    *scores++ = score.value_or(0);
  }
  if (failures.empty()) return {};
  return fmt::format("{}", fmt::join(failures, "; "));
}

// One NodeScoreList per plugin, nodes in fit order.
Result<PluginScoreLists> parallelScoreForNodes(const PlacementInputs& in, const FitNodes& fit) {
  const size_t plugins = in.plugins.scorePlugins.size();
  // Node by node, each node's scores side by side: no list per node.
  std::vector<int64_t> scores(fit.size() * plugins);
  std::vector<std::string> errors(fit.size());
  RunAll(
      in.pool, fit.size(),
      [&](size_t i) {
        const v1::NodeResource& node = *fit[i];
        const framework::NodeInfo info{node, in.state.Amounts(node, PlaceOf(in, node))};
        errors[i] = scoreOneNode(in, info, scores.data() + i * plugins);
      },
      std::min(fit.size(), kMaxScoringNodes));
  std::vector<std::string> failures;
  PluginScoreLists lists(plugins);
  for (auto& list : lists) list.reserve(fit.size());
  for (size_t i = 0; i < fit.size(); ++i) {
    const std::string& name = fit[i]->ObjectMeta.Name;
    if (!errors[i].empty()) {
      auto text = fmt::format("Node={} score failed, {}", name, errors[i]);
      if (log::V(5)) log::Info("score node for job failed, {}", text);
      failures.push_back(std::move(text));
      continue;
    }
    for (size_t p = 0; p < plugins; ++p) lists[p].push_back({name, scores[i * plugins + p]});
  }
  if (!failures.empty()) return std::unexpected(fmt::format("{}", fmt::join(failures, "; ")));
  return lists;
}

// Per score plugin its normalised list; none for a plugin without scores.
using NormalizedLists = std::vector<std::optional<framework::NodeScoreList>>;

Result<NormalizedLists> parallelNormalizeScoreForPlugins(const PlacementInputs& in,
                                                         PluginScoreLists lists) {
  const auto& plugins = in.plugins.scorePlugins;
  std::vector<std::optional<Result<framework::NodeScoreList>>> results(plugins.size());
  RunAll(in.pool, plugins.size(), [&](size_t i) {
    if (lists[i].empty()) return;  // a plugin without a list sends nothing
    results[i] = plugins[i]->NormalizeScore(in.state, in.job, std::move(lists[i]));
  });
  std::vector<std::string> failures;
  NormalizedLists normalized(plugins.size());
  for (size_t i = 0; i < plugins.size(); ++i) {
    if (!results[i]) continue;
    if (!*results[i]) {
      auto text = fmt::format("Plugin={} exec normalize score failed for job={}, {}",
                              plugins[i]->Name(), in.job.ObjectMeta.Name, results[i]->error());
      if (log::V(5)) log::Info("{}", text);
      failures.push_back(std::move(text));
      continue;
    }
    normalized[i] = std::move(**results[i]);
  }
  if (!failures.empty()) return std::unexpected(fmt::format("{}", fmt::join(failures, "; ")));
  return normalized;
}

// Weighted plugin scores per node, nodes in fit order, plugins in plugin
// order. Products beyond the 64-bit range hold at its limits.
std::vector<framework::NodePluginScores> calNodePluginScoresWithWeight(
    const PlacementInputs& in, const FitNodes& fit, const NormalizedLists& normalized) {
  std::vector<framework::NodePluginScores> scores;
  scores.reserve(fit.size());
  // Names point into the fit nodes and the lists, which outlive the map.
  // Only needed where names repeat or a list comes back in another order:
  // made at the first such need. Until then every entry is the fit node at
  // its place.
  std::unordered_map<std::string_view, size_t> index;
  auto indexed = [&]() -> std::unordered_map<std::string_view, size_t>& {
    if (index.empty()) {
      index.reserve(scores.size());
      for (size_t i = 0; i < scores.size(); ++i) index.emplace(fit[i]->ObjectMeta.Name, i);
    }
    return index;
  };
  const bool unique = NamesAreUnique(in.state, in.nodes);
  for (const auto* node : fit) {
    if (unique || indexed().emplace(node->ObjectMeta.Name, scores.size()).second) {
      scores.push_back({.Name = node->ObjectMeta.Name, .Scores = {}, .TotalScore = 0});
      scores.back().Scores.reserve(in.plugins.scorePlugins.size());
    }
  }
  for (size_t p = 0; p < in.plugins.scorePlugins.size(); ++p) {
    if (!normalized[p]) continue;
    const std::string plugin = in.plugins.scorePlugins[p]->Name();
    auto weight = in.plugins.scorePluginWeight.find(plugin);
    int64_t w = weight == in.plugins.scorePluginWeight.end() ? 0 : weight->second;
    const auto& list = *normalized[p];
    for (size_t k = 0; k < list.size(); ++k) {
      const auto& entry = list[k];
      // Lists come back in fit order: the entry at the same place is the
      // node's own unless a plugin reordered its list or names repeat.
      size_t at = k;
      if (k >= scores.size() || scores[k].Name != entry.Name) {
        auto& names = indexed();
        auto known = names.find(entry.Name);
        if (known == names.end()) {
          known = names.emplace(entry.Name, scores.size()).first;
          scores.push_back({.Name = entry.Name, .Scores = {}, .TotalScore = 0});
        }
        at = known->second;
      }
      scores[at].Scores.push_back(
          {plugin, helper::ClampToInt64(static_cast<__int128>(w) * entry.Score)});
    }
  }
  // A node no plugin scored has no entry (there are no score plugins).
  std::erase_if(scores, [](const auto& node) { return node.Scores.empty(); });
  return scores;
}

std::string ScoresText(const std::vector<framework::NodePluginScores>& scores) {
  std::vector<std::string> nodes;
  for (const auto& node : scores) {
    std::vector<std::string> plugins;
    for (const auto& s : node.Scores)
      plugins.push_back(fmt::format("{{Name:{} Score:{}}}", s.Name, s.Score));
    nodes.push_back(fmt::format("{{Name:{} Scores:[{}] TotalScore:{}}}", node.Name,
                                fmt::join(plugins, " "), node.TotalScore));
  }
  return fmt::format("[{}]", fmt::join(nodes, " "));
}

void LogScores(const std::string& job, const std::vector<framework::NodePluginScores>& scores) {
  std::vector<std::string> totals;
  for (const auto& node : scores)
    totals.push_back(fmt::format("{{name:{} score:{}}}", node.Name, node.TotalScore));
  log::Info("job={}, all nodes and plugins score details: {}", job, ScoresText(scores));
  log::Info("job={}, all node total scores: [{}]", job, fmt::join(totals, " "));
}

// The first available entry of the requested type (any letter case) that
// covers core and device memory on its own.
const v1::DeviceInfo* FirstCovering(const std::vector<v1::DeviceInfo>& available,
                                    const v1::DeviceInfo& wanted) {
  auto type = Lower(wanted.Type);
  for (const auto& entry : available) {
    if (Lower(entry.Type) != type) continue;
    if (OrZero(entry.Core).Cmp(OrZero(wanted.Core)) >= 0 &&
        OrZero(entry.DeviceMemory).Cmp(OrZero(wanted.DeviceMemory)) >= 0) {
      return &entry;
    }
  }
  return nullptr;
}

}  // namespace

void RunAll(executor::Executor* pool, size_t count, const std::function<void(size_t)>& work,
            size_t max_in_flight) {
  if (pool) {
    pool->ForEach(count, work, max_in_flight);
    return;
  }
  for (size_t i = 0; i < count; ++i) work(i);
}

Result<FitNodes> findFitNodes(const PlacementInputs& in) {
  const auto& plugins = in.plugins.filterPlugins;
  std::vector<notFitInfo> results(plugins.size());
  RunAll(in.pool, plugins.size(), [&](size_t i) {
    auto verdict = framework::RunFilter(*plugins[i], in.state, in.job, in.nodes);
    if (!verdict) {
      if (log::V(5))
        log::Info("schedule job={} failed, {}", in.job.ObjectMeta.Name, verdict.error());
      results[i].err = fmt::format("Plugin={} failed, {}", plugins[i]->Name(), verdict.error());
      return;
    }
    results[i].notFit = std::move(verdict->NotFit);
  });
  std::vector<std::string> failures;
  for (auto& result : results) {
    if (!result.err.empty()) failures.push_back(std::move(result.err));
  }
  if (!failures.empty()) return std::unexpected(fmt::format("{}", fmt::join(failures, "; ")));
  // A rejected name rejects every node of that name: marked per name group.
  const FilterNameGroups groups(in.nodes, in.state);
  std::vector<char> rejected(groups.count, 0);
  for (const auto& result : results) {
    for (const auto* node : result.notFit) {
      if (auto group = groups.Of(*node, in.nodes)) rejected[*group] = 1;
    }
  }
  FitNodes fit;
  for (size_t i = 0; i < in.nodes.size(); ++i) {
    if (!rejected[groups.ofNode[i]]) fit.push_back(&in.nodes[i]);
  }
  if (fit.empty()) {
    return std::unexpected(fmt::format("no nodes fits job={}.", in.job.ObjectMeta.Name));
  }
  // The line names every fit node: built only when it is written.
  if (log::Enabled(log::Level::kInfo)) {
    std::vector<std::string_view> names;
    for (const auto* node : fit) names.emplace_back(node->ObjectMeta.Name);
    log::Info("job={}, scheduler filter fit nodes=[{}].", in.job.ObjectMeta.Name,
              fmt::join(names, ", "));
  }
  return fit;
}

Result<std::vector<framework::NodePluginScores>> prioritizeNodes(const PlacementInputs& in,
                                                                 const FitNodes& fit) {
  auto lists = parallelScoreForNodes(in, fit);
  if (!lists) {
    return std::unexpected(fmt::format("parallel handle nodes score failed, {}", lists.error()));
  }
  auto normalized = parallelNormalizeScoreForPlugins(in, std::move(*lists));
  if (!normalized) {
    return std::unexpected(
        fmt::format("parallel handle normalize score failed for plugins, {}", normalized.error()));
  }
  return calNodePluginScoresWithWeight(in, fit, *normalized);
}

Result<std::vector<v1::ScheduleInfo>> selectHosts(const PlacementInputs& in,
                                                  std::vector<framework::NodePluginScores> scores,
                                                  const FitNodes& fit) {
  if (scores.empty()) return std::unexpected(std::string("not node fit to running."));
  const std::string& job = in.job.ObjectMeta.Name;
  size_t best = 0;
  for (size_t i = 0; i < scores.size(); ++i) {
    __int128 total = 0;
    for (const auto& score : scores[i].Scores) total += score.Score;
    scores[i].TotalScore = helper::ClampToInt64(total);
    if (scores[i].TotalScore > scores[best].TotalScore) best = i;
  }
  // Both lines list every scored node: built only when they are written.
  if (log::Enabled(log::Level::kInfo)) LogScores(job, scores);
  v1::ScheduleInfo info{
      .TaskName = fmt::format("{}-{}", job, 0), .IP = scores[best].Name, .Resources = std::nullopt};
  if (in.job.Spec.Requests) {
    // The first fit node of the host's name is the one its resources come
    // from.
    std::map<std::string, const v1::NodeResource*> by_name;
    auto host = std::ranges::find_if(
        fit, [&](const v1::NodeResource* node) { return node->ObjectMeta.Name == info.IP; });
    if (host != fit.end()) by_name.emplace(info.IP, *host);
    auto resources = setSchedResourcesForTask(*in.job.Spec.Requests, info.IP, by_name);
    if (!resources) {
      return std::unexpected(
          fmt::format("setting task resources by schedResult failed, {}", resources.error()));
    }
    info.Resources = std::move(*resources);
  }
  log::Info("job={}, select hosts sched result=[{}/{}]", job, info.TaskName, info.IP);
  return std::vector<v1::ScheduleInfo>{std::move(info)};
}

// The task gets the requested CPU, memory and storage. Devices: a request
// that names a factory is taken unchanged; one without takes the factory of
// the host's first available entry of its type (any letter case) whose core
// and device memory are each at least the request's (a missing quantity is
// 0), just as the resource filter accepts an entry. Entries are never
// summed: a request the filter met only by adding factories fails here.
Result<v1::ResourceSets> setSchedResourcesForTask(
    const v1::ResourceSets& requests, const std::string& host,
    const std::map<std::string, const v1::NodeResource*>& fit) {
  if (requests.Devices.empty()) return requests;
  v1::ResourceSets given{
      .CPU = requests.CPU, .Memory = requests.Memory, .Storage = requests.Storage, .Devices = {}};
  auto node = fit.find(host);
  if (node == fit.end() || !node->second->Status.Available) {
    return std::unexpected(fmt::format("node={} available resources is nil.", host));
  }
  const auto& available = node->second->Status.Available->Devices;
  if (available.empty()) {
    return std::unexpected(fmt::format("node={} available devices resources is nil.", host));
  }
  for (const auto& wanted : requests.Devices) {
    v1::DeviceInfo device = wanted;
    if (wanted.Factory.empty()) {
      const auto* entry = FirstCovering(available, wanted);
      if (!entry) {
        return std::unexpected(
            fmt::format("node={} all devices resources not meet job Requests.", host));
      }
      device.Factory = entry->Factory;
    }
    given.Devices.push_back(std::move(device));
  }
  return given;
}

}  // namespace quellith::scheduler
