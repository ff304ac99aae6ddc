#include "pkg/scheduler/framework/plugins/nodetasksnums/tasks_nums.h"

#include "pkg/clientset/peers/peers.h"
#include "pkg/scheduler/framework/helper/normalize.h"
#include "pkg/scheduler/framework/helper/remote_access.h"
#include "pkg/scheduler/framework/placement_state.h"
#include "pkg/scheduler/framework/plugins/nodetasksnums/record_count.h"
#include "util/log/log.h"

namespace quellith::scheduler::plugins {
namespace {

// Tasks a node runs before it counts as busy.
constexpr int64_t kFreeTasks = 10;
// The raw score of a node whose tasks could not be counted: the busiest.
constexpr int64_t kUncounted = 100;

}  // namespace

Result<int64_t> TasksNums::Score(const framework::PlacementState& state, const v1::Job& job,
                                 const framework::NodeInfo& info) const {
  const v1::NodeResource& node = info.node;
  const std::string& name = node.ObjectMeta.Name;
  auto token = helper::AdminTokenFor(state.remote, node.Spec.IP);
  if (!token) {
    log::Error("Plugin {} score node failed for job={}, get admin tokens failed, {}", Name(),
               job.ObjectMeta.Name, token.error());
    return kUncounted;
  }
  // Emplaced, not listed: a listed entry would be built and then copied.
  clientset::Conditions conditions;
  conditions.emplace("host_ip", name);
  conditions.emplace("state", "Running");
  conditions.emplace("sync", "true");
  auto data = state.remote.servers->Get(name, token->get(), "tasks", conditions);
  if (!data || data->empty() || data->text == "null") {
    log::Error("Plugin {} score node failed for job={}, get tasks nums from database failed.",
               Name(), job.ObjectMeta.Name);
    return kUncounted;
  }
  auto tasks = CountListedRecords(data->text);
  if (!tasks) {
    log::Error("Plugin {} score node failed for job={}, parse tasks to json failed.", Name(),
               job.ObjectMeta.Name);
    return kUncounted;
  }
  auto count = static_cast<int64_t>(*tasks);
  return count > kFreeTasks ? count - kFreeTasks : 0;
}

Result<framework::NodeScoreList> TasksNums::NormalizeScore(const framework::PlacementState&,
                                                           const v1::Job&,
                                                           framework::NodeScoreList scores) const {
  helper::DefaultNormalizeScore(100, true, scores);
  return scores;
}

}  // namespace quellith::scheduler::plugins
