// NodeResourcesPriority: lets a job ask for, or prefer, nodes without
// accelerator devices (the required and preferred cpu-mem-node affinity
// keys; only a key's presence counts).
#pragma once

#include "pkg/scheduler/framework/interface.h"

namespace quellith::scheduler::plugins {

inline constexpr const char* kNodeResourcesPriority = "NodeResourcesPriority";

class NodeResourcesPriority : public framework::FilterPlugin, public framework::ScorePlugin {
 public:
  std::string Name() const override { return kNodeResourcesPriority; }
  int64_t Weight() const override { return 1; }
  // With the required key, fails for a job without requests ("Plugin
  // NodeResourcesPriority filter nodes failed, job's requests resources is
  // nil.") and for a request that lists a device.
  Outcome PreFilter(framework::PlacementState& state, const v1::Job& job,
                    const std::vector<v1::NodeResource>& nodes) const override;
  // Without the required key every node fits. With it, a node fits when it
  // has available resources that list no device. None fits: "not fit node
  // found.".
  bool Filter(const framework::PlacementState& state, const v1::Job& job,
              const framework::NodeInfo& node) const override;
  std::string NoneFit(const framework::PlacementState& state, const v1::Job& job) const override;
  // With the preferred key: 0 without available resources, 50 with
  // devices, 80 without; the required key alone: 100; otherwise 0.
  Result<int64_t> Score(const framework::PlacementState& state, const v1::Job& job,
                        const framework::NodeInfo& node) const override;
  // Scaled to 0..100.
  Result<framework::NodeScoreList> NormalizeScore(const framework::PlacementState& state,
                                                  const v1::Job& job,
                                                  framework::NodeScoreList scores) const override;
};

}  // namespace quellith::scheduler::plugins
