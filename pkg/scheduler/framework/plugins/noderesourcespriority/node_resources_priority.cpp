#include "pkg/scheduler/framework/plugins/noderesourcespriority/node_resources_priority.h"

#include <fmt/format.h>

#include "pkg/api/v1/settings.h"
#include "pkg/scheduler/framework/helper/normalize.h"

namespace quellith::scheduler::plugins {
namespace {

framework::FilterResult NoneFits(const std::vector<v1::NodeResource>& nodes) {
  framework::FilterResult result;
  for (const auto& node : nodes) result.NotFit.push_back(&node);
  return result;
}

}  // namespace

Result<framework::FilterResult> NodeResourcesPriority::Filter(
    const framework::PlacementState&, const v1::Job& job,
    const std::vector<v1::NodeResource>& nodes) const {
  if (nodes.empty()) {
    return std::unexpected(
        fmt::format("Plugin {} filter nodes failed, job is nil or nodes is nil.", Name()));
  }
  const auto& required = v1::AffinityRequiredCpuMemNode();
  framework::FilterResult result;
  if (!job.Spec.Affinity.contains(required)) {
    for (const auto& node : nodes) result.Fit.push_back(&node);
    return result;
  }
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
  for (const auto& node : nodes) {
    const auto& available = node.Status.Available;
    (available && available->Devices.empty() ? result.Fit : result.NotFit).push_back(&node);
  }
  if (result.Fit.empty()) return std::unexpected(std::string("not fit node found."));
  return result;
}

Result<int64_t> NodeResourcesPriority::Score(const framework::PlacementState&, const v1::Job& job,
                                             const v1::NodeResource& node) const {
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
