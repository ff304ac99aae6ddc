#include "pkg/scheduler/framework/plugins/remainresources/remain_resources.h"

#include "pkg/api/v1/generators.h"
#include "pkg/scheduler/framework/helper/normalize.h"
#include "pkg/scheduler/framework/helper/placement.h"

namespace quellith::scheduler::plugins {
namespace {

using Wide = __int128;

// What an entry's type leaves: the halves of core and memory left, each
// halved first when both halves are non-zero.
Wide DeviceItem(const v1::DeviceInt& total, const v1::DeviceInt& wanted) {
  Wide core = Wide(total.Core) - wanted.Core;
  Wide memory = Wide(total.Memory) - wanted.Memory;
  if (core / 2 != 0 && memory / 2 != 0) return core / 2 + memory / 2;
  return (core + memory) / 2;
}

// The mean of the items as this plugin has always taken it: each item's
// share of the mean separately, the items whose share truncates to 0
// summed first.
Wide OddMean(const std::vector<Wide>& items) {
  Wide n = static_cast<Wide>(items.size());
  Wide score = 0, small = 0;
  for (Wide item : items) {
    if (Wide share = item / n; share != 0) {
      score += share;
    } else {
      small += item;
    }
  }
  return score + small / n;
}

}  // namespace

Result<int64_t> RemainResources::Score(const framework::PlacementState& state, const v1::Job& job,
                                       const framework::NodeInfo& node) const {
  auto inputs = helper::GetScoreInputs(Name(), state, job, node, false);
  if (!inputs) return ErrorOf(inputs);
  const auto& req = *inputs->request;
  const auto& avail = *inputs->node->available;
  std::vector<Wide> items{Wide(avail.CPU) - req.CPU, Wide(avail.Memory) - req.Memory};
  if (avail.Storage > 0) items.push_back(Wide(avail.Storage) - req.Storage);
  const auto& totals = inputs->node->availableByType;
  for (const auto& device : job.Spec.Requests->Devices) {
    auto key = v1::GenDeviceTypeFactoryKey(device.Type, device.Factory);
    auto total = totals.find(key);
    if (total == totals.end()) continue;
    v1::DeviceInt wanted;
    if (auto it = req.Devices.find(key); it != req.Devices.end()) wanted = it->second;
    items.push_back(DeviceItem(total->second, wanted));
  }
  return helper::ClampToInt64(OddMean(items));
}

Result<framework::NodeScoreList> RemainResources::NormalizeScore(
    const framework::PlacementState&, const v1::Job&, framework::NodeScoreList scores) const {
  helper::DefaultNormalizeScore(100, false, scores);
  return scores;
}

}  // namespace quellith::scheduler::plugins
