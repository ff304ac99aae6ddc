// LablesFit: matches the job's restrictions against the node's labels.
#pragma once

#include <string>
#include <vector>

#include "pkg/scheduler/framework/interface.h"

namespace quellith::scheduler::plugins {

inline constexpr const char* kLablesFit = "LablesFit";

// Whether the node's labels meet every restriction: a restriction is met
// when one of its conditions finds a label of the same key with exactly
// the same value ("nodeIp" is looked up as the <domain>/node-ip label); one
// without conditions is never met. A node without labels meets nothing,
// not even an empty list.
bool LabelsMeet(const v1::Labels& labels, const std::vector<v1::Restriction>& restrictions);

class LablesFit : public framework::FilterPlugin {
 public:
  std::string Name() const override { return kLablesFit; }
  // Keeps whether the job has a restriction list: one it carries, or, for
  // a job read from its row, a list the row holds even when empty (which
  // the job's API form cannot tell from none).
  Outcome PreFilter(framework::PlacementState& state, const v1::Job& job,
                    const std::vector<v1::NodeResource>& nodes) const override;
  // Without a list every node fits; with one, a node fits when LabelsMeet.
  // None fits: "not nodes fit schedule restriction conditions.".
  bool Filter(const framework::PlacementState& state, const v1::Job& job,
              const framework::NodeInfo& node) const override;
  std::string NoneFit(const framework::PlacementState& state, const v1::Job& job) const override;
};

}  // namespace quellith::scheduler::plugins
