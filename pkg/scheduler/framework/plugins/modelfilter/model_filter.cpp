#include "pkg/scheduler/framework/plugins/modelfilter/model_filter.h"

#include <algorithm>

#include "pkg/scheduler/framework/helper/filter.h"

namespace quellith::scheduler::plugins {

Result<framework::FilterResult> ModelFilter::Filter(
    const framework::PlacementState&, const v1::Job& job,
    const std::vector<v1::NodeResource>& nodes) const {
  const std::string& model = job.Spec.Model;
  return helper::FilterEach(
      Name(), nodes,
      [&](const v1::NodeResource& node) {
        return model.empty() ||
               std::ranges::find(node.Status.Models, model) != node.Status.Models.end();
      },
      "not nodes fit job's spec model.");
}

}  // namespace quellith::scheduler::plugins
