#include "pkg/scheduler/framework/plugins/noderesourcespriority/node_resources_priority.h"

#include <fmt/format.h>

#include "pkg/api/v1/settings.h"
#include "pkg/scheduler/framework/helper/normalize.h"

namespace quellith::scheduler::plugins {
Outcome NodeResourcesPriority::PreFilter(framework::PlacementState&, const v1::Job& job,
                                         const std::vector<v1::NodeResource>&) const {
  const auto& required = v1::AffinityRequiredCpuMemNode();
  if (!job.Spec.Affinity.contains(required)) return {};
  if (!job.Spec.Requests) {
    return std::unexpected(
        fmt::format("Plugin {} filter nodes failed, job's requests resources is nil.", Name()));
  }
  if (!job.Spec.Requests->Devices.empty()) {
    return std::unexpected(
        fmt::format("Plugin {} filter nodes failed, job's requests restrictions is {}, but it "
                    "requests resources's need devices too.",
                    Name(), required));
  }
  return {};
}

bool NodeResourcesPriority::Filter(const framework::PlacementState&, const v1::Job& job,
                                   const framework::NodeInfo& node) const {
  if (!job.Spec.Affinity.contains(v1::AffinityRequiredCpuMemNode())) return true;
  const auto& available = node.node.Status.Available;
  return available && available->Devices.empty();
}

std::string NodeResourcesPriority::NoneFit(const framework::PlacementState&, const v1::Job&) const {
  return "not fit node found.";
}

Result<int64_t> NodeResourcesPriority::Score(const framework::PlacementState&, const v1::Job& job,
                                             const framework::NodeInfo& info) const {
  const v1::NodeResource& node = info.node;
  const auto& affinity = job.Spec.Affinity;
  if (affinity.empty()) return 0;
  if (affinity.contains(v1::AffinityPreferredCpuMemNode())) {
    const auto& available = node.Status.Available;
    if (!available) return 0;
    return available->Devices.empty() ? 80 : 50;
  }
  if (affinity.contains(v1::AffinityRequiredCpuMemNode())) return 100;
  return 0;
}

Result<framework::NodeScoreList> NodeResourcesPriority::NormalizeScore(
    const framework::PlacementState&, const v1::Job&, framework::NodeScoreList scores) const {
  helper::DefaultNormalizeScore(100, false, scores);
  return scores;
}

}  // namespace quellith::scheduler::plugins
