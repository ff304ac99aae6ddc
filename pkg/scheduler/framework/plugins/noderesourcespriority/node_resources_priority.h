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
  // Without the required key every node fits. With it, a node fits when it
  // has available resources that list no device. Fails for an empty node
  // list, a job without requests, a request that lists a device (all with
  // every node not fitting), and with "not fit node found." when none fits.
  Result<framework::FilterResult> Filter(const framework::PlacementState& state, const v1::Job& job,
                                         const std::vector<v1::NodeResource>& nodes) const override;
  // With the preferred key: 0 without available resources, 50 with
  // devices, 80 without; the required key alone: 100; otherwise 0.
  Result<int64_t> Score(const framework::PlacementState& state, const v1::Job& job,
                        const v1::NodeResource& node) const override;
  // Scaled to 0..100.
  Result<framework::NodeScoreList> NormalizeScore(const framework::PlacementState& state,
                                                  const v1::Job& job,
                                                  framework::NodeScoreList scores) const override;
};

}  // namespace quellith::scheduler::plugins
