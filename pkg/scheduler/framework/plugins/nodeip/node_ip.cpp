#include "pkg/scheduler/framework/plugins/nodeip/node_ip.h"

#include <fmt/format.h>

namespace quellith::scheduler::plugins {

std::optional<std::string> RequiredNodeIp(const std::vector<v1::Restriction>& restrictions) {
  for (const auto& restriction : restrictions) {
    auto it = restriction.Conditions.find("nodeIp");
    if (it != restriction.Conditions.end()) return it->second;
  }
  return std::nullopt;
}

bool NodeIp::Filter(const framework::PlacementState&, const v1::Job& job,
                    const framework::NodeInfo& node) const {
  // Restrictions rarely hold a "nodeIp" condition: walking them per node
  // costs less than keeping their answer.
  const auto ip = RequiredNodeIp(job.Spec.Restrictions);
  return !ip || node.node.ObjectMeta.Name == *ip;
}

std::string NodeIp::NoneFit(const framework::PlacementState&, const v1::Job& job) const {
  return fmt::format("not nodes fit schedule conditions nodeIp={}",
                     RequiredNodeIp(job.Spec.Restrictions).value_or(""));
}

}  // namespace quellith::scheduler::plugins
