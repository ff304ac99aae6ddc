// ModelFilter: keeps the nodes whose model server has the job's model ready.
#pragma once

#include <string>
#include <vector>

#include "pkg/scheduler/framework/interface.h"

namespace quellith::scheduler::plugins {

inline constexpr const char* kModelFilter = "ModelFilter";

class ModelFilter : public framework::FilterPlugin {
 public:
  std::string Name() const override { return kModelFilter; }
  // A job without a model passes every node; otherwise a node fits when one
  // of its ready models equals the job's exactly (letter case counts). None
  // fits: "not nodes fit job's spec model.".
  bool Filter(const framework::PlacementState& state, const v1::Job& job,
              const framework::NodeInfo& node) const override;
  std::string NoneFit(const framework::PlacementState& state, const v1::Job& job) const override;
};

}  // namespace quellith::scheduler::plugins
