#include "pkg/scheduler/framework/plugins/jobantiaffinity/job_anti_affinity.h"

#include <memory>

#include "pkg/api/v1/settings.h"
#include "pkg/scheduler/framework/plugins/job-affinity-antiaffinity/job_hosts.h"

namespace quellith::scheduler::plugins {

namespace {

// What JobAntiAffinity keeps for a placement whose job names another.
struct AntiAffinityHosts : framework::PluginData {
  JobHosts hosts;
};

}  // namespace

Outcome JobAntiAffinity::PreFilter(framework::PlacementState& state, const v1::Job& job,
                                   const std::vector<v1::NodeResource>& nodes) const {
  // A record of an earlier job placed with this state is never read.
  state.plugins.Put(Name(), nullptr);
  auto key = job.Spec.Affinity.find(v1::AntiAffinityRequiredJobName());
  if (key == job.Spec.Affinity.end() || key->second.empty()) return {};
  auto hosts = FetchJobHosts(Name(), state.remote, nodes.front().ObjectMeta.Name, key->second);
  if (!hosts) return ErrorOf(hosts);
  auto kept = std::make_shared<AntiAffinityHosts>();
  kept->hosts = std::move(*hosts);
  state.plugins.Put(Name(), std::move(kept));
  return {};
}

bool JobAntiAffinity::Filter(const framework::PlacementState& state, const v1::Job&,
                             const framework::NodeInfo& node) const {
  const auto* kept = state.plugins.Get<AntiAffinityHosts>(Name());
  return kept == nullptr || !kept->hosts.contains(node.node.ObjectMeta.Name);
}

std::string JobAntiAffinity::NoneFit(const framework::PlacementState&, const v1::Job&) const {
  return "not nodes fit.";
}

}  // namespace quellith::scheduler::plugins
