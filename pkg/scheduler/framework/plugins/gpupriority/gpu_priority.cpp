#include "pkg/scheduler/framework/plugins/gpupriority/gpu_priority.h"

#include <boost/container/small_vector.hpp>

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
                                   const framework::NodeInfo& info) const {
  const v1::NodeResource& node = info.node;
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
  // Per factory the last GPU entry's cores and the last utilization entry.
  // A node has a few factories: short lists beat maps. Every share is at
  // least 0, so the order of the held-at-the-limit sum does not matter.
  struct FactoryCores {
    const std::string* factory;
    int64_t cores;
    std::optional<int64_t> util;
  };
  boost::container::small_vector<FactoryCores, 4> factories;
  for (const auto& device : status.Capacity->Devices) {
    if (device.Type != kGPUType) continue;
    // Thousandths of a device; an amount beyond the range holds at its limit.
    const int64_t cores = device.Core ? device.Core->MilliValue() : 0;
    auto known = std::ranges::find_if(
        factories, [&](const FactoryCores& entry) { return *entry.factory == device.Factory; });
    if (known == factories.end()) {
      factories.push_back({&device.Factory, cores, std::nullopt});
    } else {
      known->cores = cores;
    }
  }
  if (factories.empty()) return 0;
  for (const auto& util : status.Utilization->DevicesUtil) {
    if (util.Type != kGPUType) continue;
    for (auto& entry : factories) {
      if (*entry.factory == util.Factory) entry.util = util.CoreUtil;
    }
  }
  int64_t total = 0;
  for (const auto& entry : factories) {
    const int64_t share = FactoryScore(entry.cores, FactoryPriority(*entry.factory), entry.util);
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
