#include "pkg/scheduler/framework/filter_run.h"

#include <fmt/format.h>

namespace quellith::scheduler::framework {

Outcome FilterPlugin::PreFilter(PlacementState&, const v1::Job&,
                                const std::vector<v1::NodeResource>&) const {
  return {};
}

Result<FilterResult> RunFilter(const FilterPlugin& plugin, PlacementState& state,
                               const v1::Job& job, const std::vector<v1::NodeResource>& nodes) {
  if (nodes.empty()) {
    return std::unexpected(
        fmt::format("Plugin {} filter nodes failed, job is nil or nodes is nil.", plugin.Name()));
  }
  if (auto prepared = plugin.PreFilter(state, job, nodes); !prepared) return ErrorOf(prepared);
  FilterResult result;
  for (size_t place = 0; place < nodes.size(); ++place) {
    const v1::NodeResource& node = nodes[place];
    const NodeInfo info{node, state.Amounts(node, place)};
    (plugin.Filter(state, job, info) ? result.Fit : result.NotFit).push_back(&node);
  }
  if (result.Fit.empty()) return std::unexpected(plugin.NoneFit(state, job));
  return result;
}

}  // namespace quellith::scheduler::framework
