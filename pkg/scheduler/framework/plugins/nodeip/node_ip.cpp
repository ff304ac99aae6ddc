#include "pkg/scheduler/framework/plugins/nodeip/node_ip.h"

#include <fmt/format.h>

#include "pkg/scheduler/framework/helper/filter.h"

namespace quellith::scheduler::plugins {

std::optional<std::string> RequiredNodeIp(const std::vector<v1::Restriction>& restrictions) {
  for (const auto& restriction : restrictions) {
    auto it = restriction.Conditions.find("nodeIp");
    if (it != restriction.Conditions.end()) return it->second;
  }
  return std::nullopt;
}

Result<framework::FilterResult> NodeIp::Filter(const framework::PlacementState&, const v1::Job& job,
                                               const std::vector<v1::NodeResource>& nodes) const {
  const auto ip = RequiredNodeIp(job.Spec.Restrictions);
  return helper::FilterEach(
      Name(), nodes,
      [&](const v1::NodeResource& node) { return !ip || node.ObjectMeta.Name == *ip; },
      fmt::format("not nodes fit schedule conditions nodeIp={}", ip.value_or("")));
}

}  // namespace quellith::scheduler::plugins
