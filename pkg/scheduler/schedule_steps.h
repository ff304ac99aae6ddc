// The steps that place one job, each on its own inputs so that they can be
// tested apart from a cycle. Fan-outs run on the executor handed in (inline
// when there is none).
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "pkg/api/v1/types.h"
#include "pkg/scheduler/framework/placement_state.h"
#include "pkg/scheduler/framework/registry.h"
#include "util/result/result.h"

namespace quellith::executor {
class Executor;
}

namespace quellith::scheduler {

// At most this many nodes are scored at once.
inline constexpr size_t kMaxScoringNodes = 8;

// What every step of one placement reads.
struct PlacementInputs {
  const v1::Job& job;
  const std::vector<v1::NodeResource>& nodes;  // the snapshot, in order
  const framework::LoadedPlugins& plugins;
  // Made from `nodes`; the filters keep what they prepare in it.
  framework::PlacementState& state;
  executor::Executor* pool = nullptr;
};

// Nodes of PlacementInputs::nodes, pointing into it.
using FitNodes = std::vector<const v1::NodeResource*>;

// work(i) for i in [0, count), at most `max_in_flight` at once (0: no
// bound) on `pool`, or one after another when there is no pool.
void RunAll(executor::Executor* pool, size_t count, const std::function<void(size_t)>& work,
            size_t max_in_flight = 0);

// The nodes no filter rejects, in snapshot order. Fails with the plugins'
// "Plugin=%s failed, %s" texts joined by "; ", or "no nodes fits job=%s.".
Result<FitNodes> findFitNodes(const PlacementInputs& in);

// Scores every fit node with every score plugin (at most eight nodes at a
// time, a node's plugins one after another), normalises per plugin and
// weighs: one entry per fit node, in fit order, its plugin scores in plugin
// order. Fails with "parallel handle nodes score failed, %s" (one "Node=%s
// score failed, %s" per failed node, joined by "; ") or "parallel handle
// normalize score failed for plugins, %s".
Result<std::vector<framework::NodePluginScores>> prioritizeNodes(const PlacementInputs& in,
                                                                 const FitNodes& fit);

// The one schedule entry on the node with the highest total (the first of
// equals). Fails with "not node fit to running." without scored nodes and
// "setting task resources by schedResult failed, %s".
Result<std::vector<v1::ScheduleInfo>> selectHosts(const PlacementInputs& in,
                                                  std::vector<framework::NodePluginScores> scores,
                                                  const FitNodes& fit);

// The resources the task gets on `host` (see the source for the rule).
// Fails with "node=%s available resources is nil.", "node=%s available
// devices resources is nil." or "node=%s all devices resources not meet job
// Requests.".
Result<v1::ResourceSets> setSchedResourcesForTask(
    const v1::ResourceSets& requests, const std::string& host,
    const std::map<std::string, const v1::NodeResource*>& fit);

}  // namespace quellith::scheduler
