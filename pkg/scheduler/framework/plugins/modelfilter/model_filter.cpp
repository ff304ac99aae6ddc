#include "pkg/scheduler/framework/plugins/modelfilter/model_filter.h"

#include <algorithm>

namespace quellith::scheduler::plugins {

bool ModelFilter::Filter(const framework::PlacementState&, const v1::Job& job,
                         const framework::NodeInfo& node) const {
  const std::string& model = job.Spec.Model;
  const auto& models = node.node.Status.Models;
  return model.empty() || std::ranges::find(models, model) != models.end();
}

std::string ModelFilter::NoneFit(const framework::PlacementState&, const v1::Job&) const {
  return "not nodes fit job's spec model.";
}

}  // namespace quellith::scheduler::plugins
