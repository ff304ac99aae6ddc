// NodeResourcesFit: keeps only the running nodes whose available resources
// cover the job's request.
#pragma once

#include <vector>

#include "pkg/scheduler/framework/interface.h"
#include "pkg/scheduler/framework/placement_state.h"

namespace quellith::scheduler::plugins {

inline constexpr const char* kNodeResourcesFit = "NodeResourcesFit";

// Whether `available` covers the request: CPU, memory and storage each at
// least the request's (equal fits); at least as many device keys as the
// request's map; and each entry of `requested` (the request's device list)
// covered, core and memory, by the node's entry of its key when the entry
// names a factory, or by the node's per-type total when it names none. The
// request's amounts are those of its integer map (the later of duplicate
// keys).
bool isAllocatable(const std::vector<v1::DeviceInfo>& requested, const v1::ResourceSetsInt& request,
                   const v1::ResourceSetsInt& available,
                   const framework::DevicesByType& availableByType);

class Fit : public framework::FilterPlugin {
 public:
  std::string Name() const override { return kNodeResourcesFit; }
  // Fails for a job without requests ("Plugin NodeResourcesFit filter nodes
  // failed, job requests is nil.").
  Outcome PreFilter(framework::PlacementState& state, const v1::Job& job,
                    const std::vector<v1::NodeResource>& nodes) const override;
  // A node fits when its state is "Running", it has available resources
  // and isAllocatable holds. None fits: "not enough resources to meet job
  // requests.".
  bool Filter(const framework::PlacementState& state, const v1::Job& job,
              const framework::NodeInfo& node) const override;
  std::string NoneFit(const framework::PlacementState& state, const v1::Job& job) const override;
};

}  // namespace quellith::scheduler::plugins
