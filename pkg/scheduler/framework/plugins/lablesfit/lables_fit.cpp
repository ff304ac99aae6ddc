#include "pkg/scheduler/framework/plugins/lablesfit/lables_fit.h"

#include <algorithm>

#include "pkg/api/v1/settings.h"
#include "pkg/scheduler/framework/helper/filter.h"
#include "pkg/scheduler/framework/placement_state.h"

namespace quellith::scheduler::plugins {
namespace {

bool RestrictionMet(const v1::Labels& labels, const v1::Restriction& restriction) {
  return std::ranges::any_of(restriction.Conditions, [&](const auto& condition) {
    const auto& [key, value] = condition;
    auto label = labels.find(key == "nodeIp" ? v1::LabelNodeIP() : key);
    return label != labels.end() && label->second == value;
  });
}

}  // namespace

bool LabelsMeet(const v1::Labels& labels, const std::vector<v1::Restriction>& restrictions) {
  if (labels.empty()) return false;
  return std::ranges::all_of(restrictions, [&](const v1::Restriction& restriction) {
    return RestrictionMet(labels, restriction);
  });
}

Result<framework::FilterResult> LablesFit::Filter(
    const framework::PlacementState& state, const v1::Job& job,
    const std::vector<v1::NodeResource>& nodes) const {
  const auto& restrictions = job.Spec.Restrictions;
  const bool listed = state.restrictionsListed || !restrictions.empty();
  return helper::FilterEach(
      Name(), nodes,
      [&](const v1::NodeResource& node) {
        return !listed || LabelsMeet(node.ObjectMeta.Labels, restrictions);
      },
      "not nodes fit schedule restriction conditions.");
}

}  // namespace quellith::scheduler::plugins
