#include "pkg/scheduler/framework/plugins/modelfilter/model_filter.h"

#include <gtest/gtest.h>

#include "pkg/scheduler/framework/helper/testing/filter_cases.h"
#include "pkg/scheduler/framework/placement_state.h"

namespace quellith::scheduler::plugins {
namespace {

using namespace scheduler::testing;

v1::NodeResource WithModels(const std::string& ip, std::vector<std::string> models) {
  auto node = Labelled(ip, {});
  node.Status.Models = std::move(models);
  return node;
}

v1::Job Wanting(const std::string& model) {
  auto job = Job();
  job.Spec.Model = model;
  return job;
}

TEST(ModelFilter, Filter) {
  const auto nodes = std::vector<v1::NodeResource>{
      WithModels("resnet", {"yolo", "resnet50"}),
      WithModels("upper", {"ResNet50"}),
      WithModels("none", {}),
  };
  const std::vector<FilterCase> cases = {
      {"no model: every node", Wanting(""), nodes, {"resnet", "upper", "none"}, ""},
      {"the model must be ready on the node", Wanting("resnet50"), nodes, {"resnet"}, ""},
      {"a model listed only in another letter case finds no node",
       Wanting("RESNET50"),
       nodes,
       {},
       "not nodes fit job's spec model."},
      {"an empty node list",
       Wanting("resnet50"),
       {},
       {},
       "Plugin ModelFilter filter nodes failed, job is nil or nodes is nil."},
  };
  RunFilterCases(ModelFilter(), cases);
}

}  // namespace
}  // namespace quellith::scheduler::plugins
