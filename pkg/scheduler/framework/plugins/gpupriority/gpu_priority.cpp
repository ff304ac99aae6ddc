#include "pkg/scheduler/framework/plugins/gpupriority/gpu_priority.h"

#include <algorithm>

#include "pkg/scheduler/framework/helper/normalize.h"
#include "pkg/scheduler/framework/helper/placement.h"
#include "util/log/log.h"

namespace quellith::scheduler::plugins {
namespace {

constexpr const char* kGPUType = "gpu";

}  // namespace

const std::map<std::string, int64_t>& GPUFactoryPriorities() {
  static const std::map<std::string, int64_t> table = {{"nvidia", 150}, {"amd", 70}, {"other", 20}};
  return table;
}

int64_t FactoryPriority(const std::string& factory) {
  const auto& table = GPUFactoryPriorities();
  auto it = table.find(factory);
  return it == table.end() ? 1 : it->second;
}

int64_t FactoryScore(int64_t cores, int64_t priority, std::optional<int64_t> core_util) {
  const int64_t util = std::clamp<int64_t>(core_util.value_or(0), 0, 100);
  __int128 product = __int128(std::max<int64_t>(cores, 0)) * priority;
  // |cores × priority| < 2^127 / 100, so the factor cannot overflow.
  return helper::ClampToInt64(product * (100 - util) / 100);
}

Result<int64_t> GPUPriority::Score(const framework::PlacementState&, const v1::Job&,
                                   const v1::NodeResource& node) const {
  const auto& status = node.Status;
  if (status.State != "Running") return 0;
  if (!status.Capacity) {
    if (log::V(5)) {
      log::Info("Plugin {} scores nodes failed, node's capacity resources is nil.", Name());
    }
    return 0;
  }
  if (!status.Utilization) {
    if (log::V(5)) {
      log::Info("Plugin {} scores nodes failed, node's resources utilization is nil.", Name());
    }
    return 0;
  }
  std::map<std::string, int64_t> cores;
  for (const auto& device : status.Capacity->Devices) {
    if (device.Type != kGPUType) continue;
    // Thousandths of a device; an amount beyond the range holds at its limit.
    cores[device.Factory] = device.Core ? device.Core->MilliValue() : 0;
  }
  if (cores.empty()) return 0;
  std::map<std::string, int64_t> utils;
  for (const auto& util : status.Utilization->DevicesUtil) {
    if (util.Type == kGPUType) utils[util.Factory] = util.CoreUtil;
  }
  int64_t total = 0;
  for (const auto& [factory, core] : cores) {
    auto util = utils.find(factory);
    int64_t share =
        FactoryScore(core, FactoryPriority(factory),
                     util == utils.end() ? std::nullopt : std::optional<int64_t>(util->second));
    total = helper::ClampToInt64(__int128(total) + share);
  }
  return total;
}

Result<framework::NodeScoreList> GPUPriority::NormalizeScore(
    const framework::PlacementState&, const v1::Job&, framework::NodeScoreList scores) const {
  helper::DefaultNormalizeScore(100, false, scores);
  return scores;
}

}  // namespace quellith::scheduler::plugins
