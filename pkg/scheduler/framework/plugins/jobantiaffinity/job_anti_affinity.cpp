#include "pkg/scheduler/framework/plugins/jobantiaffinity/job_anti_affinity.h"

#include <fmt/format.h>

#include "pkg/api/v1/settings.h"
#include "pkg/scheduler/framework/plugins/job-affinity-antiaffinity/job_hosts.h"

namespace quellith::scheduler::plugins {

Result<framework::FilterResult> JobAntiAffinity::Filter(
    const framework::PlacementState& state, const v1::Job& job,
    const std::vector<v1::NodeResource>& nodes) const {
  if (nodes.empty()) {
    return std::unexpected(
        fmt::format("Plugin {} filter nodes failed, job is nil or nodes is nil.", Name()));
  }
  framework::FilterResult result;
  auto key = job.Spec.Affinity.find(v1::AntiAffinityRequiredJobName());
  if (key == job.Spec.Affinity.end() || key->second.empty()) {
    for (const auto& node : nodes) result.Fit.push_back(&node);
    return result;
  }
  auto hosts = FetchJobHosts(Name(), state.remote, nodes.front().ObjectMeta.Name, key->second);
  if (!hosts) return ErrorOf(hosts);
  for (const auto& node : nodes) {
    (hosts->contains(node.ObjectMeta.Name) ? result.NotFit : result.Fit).push_back(&node);
  }
  if (result.Fit.empty()) return std::unexpected(std::string("not nodes fit."));
  return result;
}

}  // namespace quellith::scheduler::plugins
