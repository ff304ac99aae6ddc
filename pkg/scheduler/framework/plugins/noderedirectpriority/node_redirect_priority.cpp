#include "pkg/scheduler/framework/plugins/noderedirectpriority/node_redirect_priority.h"

#include <fmt/format.h>

#include "pkg/api/v1/settings.h"
#include "pkg/scheduler/framework/helper/affinity.h"

namespace quellith::scheduler::plugins {
namespace {

const std::string* RedirectIP(const v1::Job& job) {
  auto it = job.ObjectMeta.Labels.find(v1::LabelRedirectNodeIP());
  return it == job.ObjectMeta.Labels.end() ? nullptr : &it->second;
}

std::string NoRedirectLabel(const std::string& plugin) {
  return fmt::format("Plugin {} filter nodes failed, job labels not has node-redirect-ip info.",
                     plugin);
}

}  // namespace

Result<framework::FilterResult> NodeRedirectPriority::Filter(
    const framework::PlacementState&, const v1::Job& job,
    const std::vector<v1::NodeResource>& nodes) const {
  if (nodes.empty()) {
    return std::unexpected(
        fmt::format("Plugin {} filter nodes failed, job is nil or nodes is nil.", Name()));
  }
  framework::FilterResult result;
  if (!job.Spec.Affinity.contains(v1::AffinityRequiredLocalNode())) {
    for (const auto& node : nodes) result.Fit.push_back(&node);
    return result;
  }
  const std::string* redirect = RedirectIP(job);
  if (redirect == nullptr) return std::unexpected(NoRedirectLabel(Name()));
  for (const auto& node : nodes) {
    (node.Spec.IP == *redirect ? result.Fit : result.NotFit).push_back(&node);
  }
  if (result.Fit.empty()) {
    return std::unexpected(fmt::format(
        "Plugin {} filter nodes failed, check node-redirect-ip failed, node-redirect-ip={} maybe "
        "not in networking.",
        Name(), *redirect));
  }
  return result;
}

Result<int64_t> NodeRedirectPriority::Score(const framework::PlacementState&, const v1::Job& job,
                                            const v1::NodeResource& node) const {
  auto key = helper::ChooseAffinityKey(job.Spec.Affinity, v1::AffinityRequiredLocalNode(),
                                       v1::AffinityPreferredLocalNode());
  switch (key.choice) {
    case helper::AffinityChoice::kPreferred: {
      const std::string* redirect = RedirectIP(job);
      if (redirect == nullptr) return std::unexpected(NoRedirectLabel(Name()));
      return node.Spec.IP == *redirect ? 50 : 0;
    }
    case helper::AffinityChoice::kRequired:
      // The filter has kept the receiving server alone.
      return 100;
    case helper::AffinityChoice::kNone:
      break;
  }
  return 0;
}

Result<framework::NodeScoreList> NodeRedirectPriority::NormalizeScore(
    const framework::PlacementState&, const v1::Job&, framework::NodeScoreList scores) const {
  return scores;
}

}  // namespace quellith::scheduler::plugins
