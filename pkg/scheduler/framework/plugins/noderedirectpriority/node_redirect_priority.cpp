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

Outcome NodeRedirectPriority::PreFilter(framework::PlacementState&, const v1::Job& job,
                                        const std::vector<v1::NodeResource>&) const {
  if (job.Spec.Affinity.contains(v1::AffinityRequiredLocalNode()) && RedirectIP(job) == nullptr) {
    return std::unexpected(NoRedirectLabel(Name()));
  }
  return {};
}

bool NodeRedirectPriority::Filter(const framework::PlacementState&, const v1::Job& job,
                                  const framework::NodeInfo& node) const {
  if (!job.Spec.Affinity.contains(v1::AffinityRequiredLocalNode())) return true;
  const std::string* redirect = RedirectIP(job);
  return redirect != nullptr && node.node.Spec.IP == *redirect;
}

std::string NodeRedirectPriority::NoneFit(const framework::PlacementState&,
                                          const v1::Job& job) const {
  const std::string* redirect = RedirectIP(job);
  return fmt::format(
      "Plugin {} filter nodes failed, check node-redirect-ip failed, node-redirect-ip={} maybe "
      "not in networking.",
      Name(), redirect != nullptr ? *redirect : "");
}

Result<int64_t> NodeRedirectPriority::Score(const framework::PlacementState&, const v1::Job& job,
                                            const framework::NodeInfo& info) const {
  const v1::NodeResource& node = info.node;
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
