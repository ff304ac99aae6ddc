// The one loop over the nodes that every filter plugin shares.
#pragma once

#include <vector>

#include "pkg/api/v1/types.h"
#include "pkg/scheduler/framework/interface.h"
#include "pkg/scheduler/framework/placement_state.h"
#include "util/result/result.h"

namespace quellith::scheduler::framework {

// Runs `plugin` over `nodes` (the list `state` was made from): fails with
// "Plugin %s filter nodes failed, job is nil or nodes is nil." (the
// plugin's name) for an empty list, with the PreFilter's error, or with the
// plugin's NoneFit text when no node fits; otherwise the nodes split by
// Filter, both lists in input order. Each node is judged with the amounts
// prepared at its place.
Result<FilterResult> RunFilter(const FilterPlugin& plugin, PlacementState& state,
                               const v1::Job& job, const std::vector<v1::NodeResource>& nodes);

}  // namespace quellith::scheduler::framework
