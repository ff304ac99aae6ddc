// TaintTolerations: a node takes a job only when the job tolerates every
// one of its taints.
#pragma once

#include <string>
#include <vector>

#include "pkg/scheduler/framework/interface.h"

namespace quellith::scheduler::plugins {

inline constexpr const char* kTaintTolerations = "TaintTolerations";

// Whether for every taint (key, value) the tolerations hold the same key
// with exactly the same value; no taints are always tolerated.
bool Tolerates(const v1::Labels& tolerations, const v1::Labels& taints);

class TaintTolerations : public framework::FilterPlugin {
 public:
  std::string Name() const override { return kTaintTolerations; }
  // A node fits when the job's tolerations cover its taints (Tolerates).
  // None fits: "not fit node found.".
  bool Filter(const framework::PlacementState& state, const v1::Job& job,
              const framework::NodeInfo& node) const override;
  std::string NoneFit(const framework::PlacementState& state, const v1::Job& job) const override;
};

}  // namespace quellith::scheduler::plugins
