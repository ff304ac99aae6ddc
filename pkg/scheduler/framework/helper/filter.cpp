#include "pkg/scheduler/framework/helper/filter.h"

#include <fmt/format.h>

namespace quellith::scheduler::helper {

Result<framework::FilterResult> FilterEach(const std::string& plugin,
                                           const std::vector<v1::NodeResource>& nodes,
                                           const std::function<bool(const v1::NodeResource&)>& fits,
                                           const std::string& none_fit) {
  if (nodes.empty()) {
    return std::unexpected(
        fmt::format("Plugin {} filter nodes failed, job is nil or nodes is nil.", plugin));
  }
  framework::FilterResult result;
  for (const auto& node : nodes) (fits(node) ? result.Fit : result.NotFit).push_back(&node);
  if (result.Fit.empty()) return std::unexpected(none_fit);
  return result;
}

}  // namespace quellith::scheduler::helper
