// NodeRemainResources: the mean amount a node has left after the request, in the resources' own
// units (memory in bytes dominates).
#pragma once

#include "pkg/scheduler/framework/interface.h"

namespace quellith::scheduler::plugins {

inline constexpr const char* kRemainResources = "NodeRemainResources";

class RemainResources : public framework::ScorePlugin {
 public:
  std::string Name() const override { return kRemainResources; }
  int64_t Weight() const override { return 1; }
  Result<int64_t> Score(const framework::PlacementState& state, const v1::Job& job,
                        const framework::NodeInfo& node) const override;
  // Scaled to 0..100.
  Result<framework::NodeScoreList> NormalizeScore(const framework::PlacementState& state,
                                                  const v1::Job& job,
                                                  framework::NodeScoreList scores) const override;
};

}  // namespace quellith::scheduler::plugins
