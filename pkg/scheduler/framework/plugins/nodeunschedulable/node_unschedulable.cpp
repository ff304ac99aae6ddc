#include "pkg/scheduler/framework/plugins/nodeunschedulable/node_unschedulable.h"

#include <fmt/format.h>

#include <memory>

#include "pkg/api/v1/settings.h"
#include "pkg/scheduler/framework/placement_state.h"

namespace quellith::scheduler::plugins {

std::string TaintUnschedulable() {
  return fmt::format("taint.{}/unschedulable", v1::LabelDomain());
}

std::string TolerationUnschedulable() {
  return fmt::format("tolerations.{}/unschedulable", v1::LabelDomain());
}

namespace {

// What NodeUnschedulable keeps for a placement.
struct Unschedulable : framework::PluginData {
  std::string taint;
  bool tolerated = false;
};

}  // namespace

Outcome NodeUnschedulable::PreFilter(framework::PlacementState& state, const v1::Job& job,
                                     const std::vector<v1::NodeResource>&) const {
  auto kept = std::make_shared<Unschedulable>();
  const auto toleration = job.Spec.Tolerations.find(TolerationUnschedulable());
  kept->tolerated = toleration != job.Spec.Tolerations.end() && toleration->second == "true";
  kept->taint = TaintUnschedulable();
  state.plugins.Put(Name(), std::move(kept));
  return {};
}

bool NodeUnschedulable::Filter(const framework::PlacementState& state, const v1::Job&,
                               const framework::NodeInfo& node) const {
  const auto* kept = state.plugins.Get<Unschedulable>(Name());
  if (kept == nullptr) return !node.node.ObjectMeta.Taints.contains(TaintUnschedulable());
  return kept->tolerated || !node.node.ObjectMeta.Taints.contains(kept->taint);
}

std::string NodeUnschedulable::NoneFit(const framework::PlacementState&, const v1::Job&) const {
  return "not fit node found.";
}

}  // namespace quellith::scheduler::plugins
