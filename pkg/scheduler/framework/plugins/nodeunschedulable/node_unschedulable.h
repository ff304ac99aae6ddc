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
  // A node without the unschedulable taint fits; one with it (any value)
  // fits only when the job's unschedulable toleration is exactly "true".
  // Fails for an empty node list and with "not fit node found." when none
  // fits.
  Result<framework::FilterResult> Filter(const framework::PlacementState& state, const v1::Job& job,
                                         const std::vector<v1::NodeResource>& nodes) const override;
};

}  // namespace quellith::scheduler::plugins
