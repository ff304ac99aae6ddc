#include "pkg/scheduler/framework/plugins/lablesfit/lables_fit.h"

#include <algorithm>

#include "pkg/api/v1/settings.h"
#include "pkg/scheduler/framework/helper/filter.h"
#include "pkg/scheduler/framework/placement_state.h"

namespace quellith::scheduler::plugins {
namespace {

// The value of the label `key`, or none. A node carries a few labels whose
// keys share the long domain prefix: a walk that compares lengths first
// beats the tree's full comparisons.
const std::string* LabelValueOf(const v1::Labels& labels, const std::string& key) {
  constexpr size_t kWalkedLabels = 16;
  if (labels.size() > kWalkedLabels) {
    auto label = labels.find(key);
    return label == labels.end() ? nullptr : &label->second;
  }
  for (const auto& [name, value] : labels) {
    if (name.size() == key.size() && name == key) return &value;
  }
  return nullptr;
}

bool RestrictionMet(const v1::Labels& labels, const v1::Restriction& restriction,
                    const std::string& node_ip) {
  return std::ranges::any_of(restriction.Conditions, [&](const auto& condition) {
    const auto& [key, value] = condition;
    const std::string* label = LabelValueOf(labels, key == "nodeIp" ? node_ip : key);
    return label != nullptr && *label == value;
  });
}

}  // namespace

bool LabelsMeet(const v1::Labels& labels, const std::vector<v1::Restriction>& restrictions) {
  if (labels.empty()) return false;
  const std::string& node_ip = v1::LabelNodeIP();
  return std::ranges::all_of(restrictions, [&](const v1::Restriction& restriction) {
    return RestrictionMet(labels, restriction, node_ip);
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
