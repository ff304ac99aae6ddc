// GPUPriority: ranks nodes by the GPU capacity they hold, weighted by the
// GPU factory and lowered by how busy the factory's GPUs are. The job's
// request plays no part.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "pkg/scheduler/framework/interface.h"

namespace quellith::scheduler::plugins {

inline constexpr const char* kGPUPriority = "GPUPriority";

// Factory → priority: "nvidia" 150, "amd" 70, "other" 20; any other
// factory 1 (FactoryPriority). Factories compare exactly.
const std::map<std::string, int64_t>& GPUFactoryPriorities();
int64_t FactoryPriority(const std::string& factory);

// One factory's share of the score: cores (thousandths of a device) ×
// priority × (100 − u) ÷ 100, u being the core utilization clamped to
// 0..100 (none counts as 0), in integer arithmetic widened before the
// product and held at the signed 64-bit limits. Negative cores count 0.
int64_t FactoryScore(int64_t cores, int64_t priority, std::optional<int64_t> core_util);

class GPUPriority : public framework::ScorePlugin {
 public:
  std::string Name() const override { return kGPUPriority; }
  int64_t Weight() const override { return 1; }
  // The sum of FactoryScore over the node's "gpu" factories (saturating),
  // the last capacity and utilization entry of a factory standing for it.
  // 0 for a node that is not "Running", has no capacity, utilization or
  // devices. Never fails for a node the scheduling steps pass.
  Result<int64_t> Score(const framework::PlacementState& state, const v1::Job& job,
                        const framework::NodeInfo& node) const override;
  // Scaled to 0..100.
  Result<framework::NodeScoreList> NormalizeScore(const framework::PlacementState& state,
                                                  const v1::Job& job,
                                                  framework::NodeScoreList scores) const override;
};

}  // namespace quellith::scheduler::plugins
