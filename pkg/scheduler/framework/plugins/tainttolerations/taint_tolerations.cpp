#include "pkg/scheduler/framework/plugins/tainttolerations/taint_tolerations.h"

#include <algorithm>

namespace quellith::scheduler::plugins {

bool Tolerates(const v1::Labels& tolerations, const v1::Labels& taints) {
  return std::ranges::all_of(taints, [&](const auto& taint) {
    auto toleration = tolerations.find(taint.first);
    return toleration != tolerations.end() && toleration->second == taint.second;
  });
}

bool TaintTolerations::Filter(const framework::PlacementState&, const v1::Job& job,
                              const framework::NodeInfo& node) const {
  return Tolerates(job.Spec.Tolerations, node.node.ObjectMeta.Taints);
}

std::string TaintTolerations::NoneFit(const framework::PlacementState&, const v1::Job&) const {
  return "not fit node found.";
}

}  // namespace quellith::scheduler::plugins
