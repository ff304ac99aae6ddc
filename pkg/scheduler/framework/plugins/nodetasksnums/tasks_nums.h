// NodeTasksNums: ranks nodes that already run many tasks lower. The one
// score plugin that asks each node's own API server.
#pragma once

#include "pkg/scheduler/framework/interface.h"

namespace quellith::scheduler::plugins {

inline constexpr const char* kNodeTasksNums = "NodeTasksNums";

class TasksNums : public framework::ScorePlugin {
 public:
  std::string Name() const override { return kNodeTasksNums; }
  int64_t Weight() const override { return 1; }
  // The node's running tasks beyond ten, counted on the node's own server
  // with that server's token from the cycle's store. Never fails: a node
  // whose tasks cannot be counted is logged and scores 100.
  Result<int64_t> Score(const framework::PlacementState& state, const v1::Job& job,
                        const framework::NodeInfo& node) const override;
  // Reversed onto 0..100: the busiest node 0, every node 100 when none runs
  // more than ten tasks.
  Result<framework::NodeScoreList> NormalizeScore(const framework::PlacementState& state,
                                                  const v1::Job& job,
                                                  framework::NodeScoreList scores) const override;
};

}  // namespace quellith::scheduler::plugins
