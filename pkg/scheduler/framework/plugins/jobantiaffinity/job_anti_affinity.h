// JobAntiAffinity: keeps a job off the hosts of another named job.
#pragma once

#include "pkg/scheduler/framework/interface.h"

namespace quellith::scheduler::plugins {

inline constexpr const char* kJobAntiAffinity = "JobAntiAffinity";

class JobAntiAffinity : public framework::FilterPlugin {
 public:
  std::string Name() const override { return kJobAntiAffinity; }
  // Without the anti-affinity key's value every node fits. Else the named
  // job's hosts are read from the first node's server (failing with
  // FetchJobHosts' texts) and do not fit. Fails with "Plugin
  // JobAntiAffinity filter nodes failed, job is nil or nodes is nil." for no
  // nodes and "not nodes fit." when every node is a host.
  Result<framework::FilterResult> Filter(const framework::PlacementState& state, const v1::Job& job,
                                         const std::vector<v1::NodeResource>& nodes) const override;
};

}  // namespace quellith::scheduler::plugins
