// NodeIp: pins a job to the node its restrictions name with "nodeIp".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pkg/scheduler/framework/interface.h"

namespace quellith::scheduler::plugins {

inline constexpr const char* kNodeIp = "NodeIp";

// The value of the first condition keyed exactly "nodeIp", walking the
// restrictions in order; none when no restriction has one.
std::optional<std::string> RequiredNodeIp(const std::vector<v1::Restriction>& restrictions);

class NodeIp : public framework::FilterPlugin {
 public:
  std::string Name() const override { return kNodeIp; }
  // Without a "nodeIp" condition every node fits; with one, only the node
  // whose name equals its value byte for byte. None fits: "not nodes fit
  // schedule conditions nodeIp=%s".
  bool Filter(const framework::PlacementState& state, const v1::Job& job,
              const framework::NodeInfo& node) const override;
  std::string NoneFit(const framework::PlacementState& state, const v1::Job& job) const override;
};

}  // namespace quellith::scheduler::plugins
