// NodeRedirectPriority: ties a job to the server that received it
// (required local-node key) or favours that server (preferred key). The
// receiving server is the job's redirect-node-ip label.
#pragma once

#include "pkg/scheduler/framework/interface.h"

namespace quellith::scheduler::plugins {

inline constexpr const char* kNodeRedirectPriority = "NodeRedirectPriority";

class NodeRedirectPriority : public framework::FilterPlugin, public framework::ScorePlugin {
 public:
  std::string Name() const override { return kNodeRedirectPriority; }
  int64_t Weight() const override { return 1; }
  // With the required key, fails with "Plugin NodeRedirectPriority filter
  // nodes failed, job labels not has node-redirect-ip info." when the job
  // has no redirect label.
  Outcome PreFilter(framework::PlacementState& state, const v1::Job& job,
                    const std::vector<v1::NodeResource>& nodes) const override;
  // With the required key only the node whose IP is the redirect label
  // fits; without it every node. None fits: "Plugin NodeRedirectPriority
  // filter nodes failed, check node-redirect-ip failed, node-redirect-ip=<ip>
  // maybe not in networking.".
  bool Filter(const framework::PlacementState& state, const v1::Job& job,
              const framework::NodeInfo& node) const override;
  std::string NoneFit(const framework::PlacementState& state, const v1::Job& job) const override;
  // Preferred key: 50 on the receiving server, else 0 (no redirect label
  // fails with the filter's text); required key alone: 100; else 0.
  Result<int64_t> Score(const framework::PlacementState& state, const v1::Job& job,
                        const framework::NodeInfo& node) const override;
  // The scores are final: returned unchanged.
  Result<framework::NodeScoreList> NormalizeScore(const framework::PlacementState& state,
                                                  const v1::Job& job,
                                                  framework::NodeScoreList scores) const override;
};

}  // namespace quellith::scheduler::plugins
