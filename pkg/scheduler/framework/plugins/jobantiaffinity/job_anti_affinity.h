// JobAntiAffinity: keeps a job off the hosts of another named job.
#pragma once

#include "pkg/scheduler/framework/interface.h"

namespace quellith::scheduler::plugins {

inline constexpr const char* kJobAntiAffinity = "JobAntiAffinity";

class JobAntiAffinity : public framework::FilterPlugin {
 public:
  std::string Name() const override { return kJobAntiAffinity; }
  // With the anti-affinity key's value, reads the named job's hosts from
  // the first node's server (failing with FetchJobHosts' texts) and keeps
  // them for the placement; without it nothing is asked.
  Outcome PreFilter(framework::PlacementState& state, const v1::Job& job,
                    const std::vector<v1::NodeResource>& nodes) const override;
  // A host of the named job does not fit; without the key's value every
  // node fits. None fits: "not nodes fit.".
  bool Filter(const framework::PlacementState& state, const v1::Job& job,
              const framework::NodeInfo& node) const override;
  std::string NoneFit(const framework::PlacementState& state, const v1::Job& job) const override;
};

}  // namespace quellith::scheduler::plugins
