// NodeResourcesBalancedAllocated: 100 × (1 − the spread of the fractions a node would have in use
// once the job is placed).
#pragma once

#include "pkg/scheduler/framework/interface.h"

namespace quellith::scheduler::plugins {

inline constexpr const char* kBalancedAllocated = "NodeResourcesBalancedAllocated";

class BalancedAllocated : public framework::ScorePlugin {
 public:
  std::string Name() const override { return kBalancedAllocated; }
  int64_t Weight() const override { return 1; }
  Result<int64_t> Score(const framework::PlacementState& state, const v1::Job& job,
                        const framework::NodeInfo& node) const override;
  // Scaled to 0..100.
  Result<framework::NodeScoreList> NormalizeScore(const framework::PlacementState& state,
                                                  const v1::Job& job,
                                                  framework::NodeScoreList scores) const override;
};

}  // namespace quellith::scheduler::plugins
