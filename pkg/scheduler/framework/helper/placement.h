// Builds the per-placement state that every plugin call of a placement
// reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pkg/api/v1/resource_int.h"
#include "pkg/api/v1/types.h"
#include "pkg/scheduler/framework/interface.h"
#include "pkg/scheduler/framework/placement_state.h"
#include "util/result/result.h"

namespace quellith::scheduler::helper {

// The integer form of a resource set by resource kind (see resource_int.h),
// except that an amount beyond the signed 64-bit range counts as the
// nearest limit instead of failing. Never fails; no set gives none.
std::optional<v1::ResourceSetsInt> SaturatedResourceSetsInt(
    const std::optional<v1::ResourceSets>& sets);

// One node's capacity and availability in integer form with their
// per-type totals.
framework::NodeInts NodeIntsOf(const v1::NodeResource& node);

// When a state converts the nodes' capacities: at once, or only for the
// nodes that pass the filters (ConvertCapacities), as only the scores read
// them.
enum class Capacities { kNow, kOfFitNodes };

// The job's request and every node's availability (and capacity with
// Capacities::kNow), in integer form with their per-type totals, at the
// nodes' places (a later node with the same name replaces the earlier
// ones). The state keeps no reference to `nodes`.
framework::PlacementState BuildPlacementState(const v1::Job& job,
                                              const std::vector<v1::NodeResource>& nodes,
                                              Capacities capacities = Capacities::kNow);

// Converts the capacity of every node of `fit` (records of `nodes`, the
// list `state` was made from; others are skipped) that `state` does not
// hold yet, at the node's place, so that the scores read it; a name that
// comes more than once takes the capacity of its last node. Call it between
// the filters and the scores, from one thread: the scoring workers only
// read what it wrote.
void ConvertCapacities(framework::PlacementState& state, const std::vector<v1::NodeResource>& nodes,
                       const std::vector<const v1::NodeResource*>& fit);

// `value` clamped into the signed 64-bit range.
int64_t ClampToInt64(__int128 value);

}  // namespace quellith::scheduler::helper

namespace quellith::scheduler::helper {

// What a resource score plugin reads for one node.
struct ScoreInputs {
  const v1::ResourceSetsInt* request = nullptr;
  const framework::NodeInts* node = nullptr;
};

// The request and the node's amounts for `plugin`'s score. Fails with
// "Plugin %s score node failed, job requests is nil." without requests,
// "... node capacity resources is nil." without capacity (only when
// `need_capacity`), "... node available resources is nil." without
// available resources.
Result<ScoreInputs> GetScoreInputs(const std::string& plugin,
                                   const framework::PlacementState& state, const v1::Job& job,
                                   const framework::NodeInfo& node, bool need_capacity);

}  // namespace quellith::scheduler::helper
