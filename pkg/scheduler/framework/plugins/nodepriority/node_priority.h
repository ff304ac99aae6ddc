// NodePriority: ranks nodes by their priority label when the job asks for
// it with the required-node-priority affinity key.
#pragma once

#include <string>
#include <string_view>

#include "pkg/scheduler/framework/interface.h"

namespace quellith::scheduler::plugins {

inline constexpr const char* kNodePriority = "NodePriority";

// The node label holding a node's priority: "scheduling." + the label
// domain + "/node-priority".
const std::string& NodePriorityLabel();

// `text` read as an optional "+" or "-" followed by decimal digits, within
// the signed 64-bit range. Fails with `parsing "<text>": invalid syntax` or
// `parsing "<text>": value out of range`.
Result<int64_t> ParsePriority(std::string_view text);

class NodePriority : public framework::ScorePlugin {
 public:
  std::string Name() const override { return kNodePriority; }
  int64_t Weight() const override { return 1; }
  // The node's priority label when the job asks for priority, else 0. A
  // label that does not read fails with "Plugin NodePriority scores nodes
  // failed, parse node priority to int64 failed, <cause>.".
  Result<int64_t> Score(const framework::PlacementState& state, const v1::Job& job,
                        const framework::NodeInfo& node) const override;
  // Scaled to 0..100, the highest priority scoring 100.
  Result<framework::NodeScoreList> NormalizeScore(const framework::PlacementState& state,
                                                  const v1::Job& job,
                                                  framework::NodeScoreList scores) const override;
};

}  // namespace quellith::scheduler::plugins
