#include "pkg/scheduler/framework/plugins/tainttolerations/taint_tolerations.h"

#include <algorithm>

#include "pkg/scheduler/framework/helper/filter.h"

namespace quellith::scheduler::plugins {

bool Tolerates(const v1::Labels& tolerations, const v1::Labels& taints) {
  return std::ranges::all_of(taints, [&](const auto& taint) {
    auto toleration = tolerations.find(taint.first);
    return toleration != tolerations.end() && toleration->second == taint.second;
  });
}

Result<framework::FilterResult> TaintTolerations::Filter(
    const framework::PlacementState&, const v1::Job& job,
    const std::vector<v1::NodeResource>& nodes) const {
  return helper::FilterEach(
      Name(), nodes,
      [&](const v1::NodeResource& node) {
        return Tolerates(job.Spec.Tolerations, node.ObjectMeta.Taints);
      },
      "not fit node found.");
}

}  // namespace quellith::scheduler::plugins
