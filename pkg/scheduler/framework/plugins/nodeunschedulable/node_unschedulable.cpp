#include "pkg/scheduler/framework/plugins/nodeunschedulable/node_unschedulable.h"

#include <fmt/format.h>

#include "pkg/api/v1/settings.h"
#include "pkg/scheduler/framework/helper/filter.h"

namespace quellith::scheduler::plugins {

std::string TaintUnschedulable() {
  return fmt::format("taint.{}/unschedulable", v1::LabelDomain());
}

std::string TolerationUnschedulable() {
  return fmt::format("tolerations.{}/unschedulable", v1::LabelDomain());
}

Result<framework::FilterResult> NodeUnschedulable::Filter(
    const framework::PlacementState&, const v1::Job& job,
    const std::vector<v1::NodeResource>& nodes) const {
  const auto toleration = job.Spec.Tolerations.find(TolerationUnschedulable());
  const bool tolerated = toleration != job.Spec.Tolerations.end() && toleration->second == "true";
  const std::string taint = TaintUnschedulable();
  return helper::FilterEach(
      Name(), nodes,
      [&](const v1::NodeResource& node) {
        return tolerated || !node.ObjectMeta.Taints.contains(taint);
      },
      "not fit node found.");
}

}  // namespace quellith::scheduler::plugins
