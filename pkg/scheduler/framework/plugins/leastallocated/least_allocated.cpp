#include "pkg/scheduler/framework/plugins/leastallocated/least_allocated.h"

#include "pkg/api/v1/generators.h"
#include "pkg/scheduler/framework/helper/normalize.h"
#include "pkg/scheduler/framework/helper/placement.h"

namespace quellith::scheduler::plugins {
namespace {

using Wide = __int128;

// The free share in percent once `req` is placed: 0 when cap is 0 or the
// amount in use would exceed cap. Wide arithmetic, so it never wraps.
Wide FreeShare(int64_t cap, int64_t avail, int64_t req) {
  Wide used = Wide(cap) - avail + req;
  if (cap == 0 || used > cap) return 0;
  return (Wide(cap) - used) * 100 / cap;
}

// The entry's value: the mean of its core and memory shares, 0 when the
// node has no capacity of its key.
Wide DeviceValue(const std::string& key, const v1::DeviceInt& req,
                 const framework::DevicesByType& cap, const framework::DevicesByType& avail) {
  auto capacity = cap.find(key);
  if (capacity == cap.end()) return 0;
  v1::DeviceInt left;
  if (auto it = avail.find(key); it != avail.end()) left = it->second;
  return (FreeShare(capacity->second.Core, left.Core, req.Core) +
          FreeShare(capacity->second.Memory, left.Memory, req.Memory)) /
         2;
}

}  // namespace

Result<int64_t> LeastAllocated::Score(const framework::PlacementState& state, const v1::Job& job,
                                      const framework::NodeInfo& node) const {
  auto inputs = helper::GetScoreInputs(Name(), state, job, node, true);
  if (!inputs) return ErrorOf(inputs);
  const auto& req = *inputs->request;
  const auto& cap = *inputs->node->capacity;
  const auto& avail = *inputs->node->available;
  // The mean of the items: their sum and their number.
  Wide sum =
      FreeShare(cap.CPU, avail.CPU, req.CPU) + FreeShare(cap.Memory, avail.Memory, req.Memory);
  Wide items = 2;
  if (cap.Storage > 0) {
    sum += FreeShare(cap.Storage, avail.Storage, req.Storage);
    ++items;
  }
  for (const auto& device : job.Spec.Requests->Devices) {
    auto key = v1::GenDeviceTypeFactoryKey(device.Type, device.Factory);
    bool own = !device.Factory.empty();
    const auto& caps = own ? cap.Devices : inputs->node->capacityByType;
    const auto& avails = own ? avail.Devices : inputs->node->availableByType;
    auto wanted = req.Devices.find(key);
    v1::DeviceInt amount = wanted == req.Devices.end() ? v1::DeviceInt{} : wanted->second;
    if (Wide value = DeviceValue(key, amount, caps, avails); value > 0) {
      sum += value;
      ++items;
    }
  }
  return helper::ClampToInt64(sum / items);
}

Result<framework::NodeScoreList> LeastAllocated::NormalizeScore(
    const framework::PlacementState&, const v1::Job&, framework::NodeScoreList scores) const {
  helper::DefaultNormalizeScore(100, false, scores);
  return scores;
}

}  // namespace quellith::scheduler::plugins
