#include "pkg/scheduler/framework/plugins/lablesfit/lables_fit.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <string_view>

#include "pkg/api/v1/settings.h"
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

namespace {

// What LablesFit keeps for a placement.
struct RestrictionList : framework::PluginData {
  bool listed = false;
};

// A JSON null stands for no list, as an absent text does.
bool RowListsRestrictions(const v1::DBJobInfo& row) {
  if (!row.Restrictions) return false;
  std::string_view text = *row.Restrictions;
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return !text.empty() && text != "null";
}

}  // namespace

Outcome LablesFit::PreFilter(framework::PlacementState& state, const v1::Job& job,
                             const std::vector<v1::NodeResource>&) const {
  auto kept = std::make_shared<RestrictionList>();
  kept->listed = !job.Spec.Restrictions.empty() ||
                 (state.jobRow != nullptr && RowListsRestrictions(*state.jobRow));
  state.plugins.Put(Name(), std::move(kept));
  return {};
}

bool LablesFit::Filter(const framework::PlacementState& state, const v1::Job& job,
                       const framework::NodeInfo& node) const {
  const auto* kept = state.plugins.Get<RestrictionList>(Name());
  const bool listed = kept != nullptr ? kept->listed : !job.Spec.Restrictions.empty();
  return !listed || LabelsMeet(node.node.ObjectMeta.Labels, job.Spec.Restrictions);
}

std::string LablesFit::NoneFit(const framework::PlacementState&, const v1::Job&) const {
  return "not nodes fit schedule restriction conditions.";
}

}  // namespace quellith::scheduler::plugins
