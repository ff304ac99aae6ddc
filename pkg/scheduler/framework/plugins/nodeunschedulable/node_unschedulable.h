// NodeUnschedulable: keeps unschedulable nodes out unless the job tolerates
// them.
#pragma once

#include <string>
#include <vector>

#include "pkg/scheduler/framework/interface.h"

namespace quellith::scheduler::plugins {

inline constexpr const char* kNodeUnschedulable = "NodeUnschedulable";

// The node taint "taint.<domain>/unschedulable" and the job toleration
// "tolerations.<domain>/unschedulable".
std::string TaintUnschedulable();
std::string TolerationUnschedulable();

class NodeUnschedulable : public framework::FilterPlugin {
 public:
  std::string Name() const override { return kNodeUnschedulable; }
  // Keeps the taint's key and whether the job tolerates it.
  Outcome PreFilter(framework::PlacementState& state, const v1::Job& job,
                    const std::vector<v1::NodeResource>& nodes) const override;
  // A node without the unschedulable taint fits; one with it (any value)
  // fits only when the job's unschedulable toleration is exactly "true".
  // None fits: "not fit node found.".
  bool Filter(const framework::PlacementState& state, const v1::Job& job,
              const framework::NodeInfo& node) const override;
  std::string NoneFit(const framework::PlacementState& state, const v1::Job& job) const override;
};

}  // namespace quellith::scheduler::plugins
