#include "pkg/scheduler/framework/plugins/balancedallocated/balanced_allocated.h"

#include <cmath>

#include "pkg/api/v1/generators.h"
#include "pkg/scheduler/framework/helper/normalize.h"
#include "pkg/scheduler/framework/helper/placement.h"

namespace quellith::scheduler::plugins {
namespace {

using Wide = __int128;

// The fraction in use once `req` is placed, at most 1; 0 when cap is 0.
double UsedFraction(int64_t cap, int64_t avail, int64_t req) {
  if (cap == 0) return 0;
  double fraction = static_cast<double>(Wide(req) + cap - avail) / static_cast<double>(cap);
  return fraction > 1 ? 1 : fraction;
}

// How far the fractions spread: half the difference of two, the population
// standard deviation of more, 0 for fewer.
double Spread(const std::vector<double>& fractions) {
  size_t n = fractions.size();
  if (n == 2) return std::abs(0.5 * (fractions[0] - fractions[1]));
  if (n < 2) return 0;
  double mean = 0;
  for (double f : fractions) mean += f;
  mean /= static_cast<double>(n);
  double squares = 0;
  for (double f : fractions) squares += (f - mean) * (f - mean);
  return std::sqrt(squares / static_cast<double>(n));
}

}  // namespace

Result<int64_t> BalancedAllocated::Score(const framework::PlacementState& state, const v1::Job& job,
                                         const framework::NodeInfo& node) const {
  auto inputs = helper::GetScoreInputs(Name(), state, job, node, true);
  if (!inputs) return ErrorOf(inputs);
  const auto& req = *inputs->request;
  const auto& cap = *inputs->node->capacity;
  const auto& avail = *inputs->node->available;
  std::vector<double> fractions{UsedFraction(cap.CPU, avail.CPU, req.CPU),
                                UsedFraction(cap.Memory, avail.Memory, req.Memory)};
  if (cap.Storage >= 1) fractions.push_back(UsedFraction(cap.Storage, avail.Storage, req.Storage));
  const auto& caps = inputs->node->capacityByType;
  const auto& avails = inputs->node->availableByType;
  for (const auto& device : job.Spec.Requests->Devices) {
    // A key that names a factory holds a slash and is never a type's key.
    auto key = v1::GenDeviceTypeFactoryKey(device.Type, device.Factory);
    auto capacity = caps.find(key);
    if (capacity == caps.end()) continue;
    v1::DeviceInt left, wanted;
    if (auto it = avails.find(key); it != avails.end()) left = it->second;
    if (auto it = req.Devices.find(key); it != req.Devices.end()) wanted = it->second;
    fractions.push_back(UsedFraction(capacity->second.Core, left.Core, wanted.Core));
    fractions.push_back(UsedFraction(capacity->second.Memory, left.Memory, wanted.Memory));
  }
  return helper::TruncToInt64(100 * (1 - Spread(fractions)));
}

Result<framework::NodeScoreList> BalancedAllocated::NormalizeScore(
    const framework::PlacementState&, const v1::Job&, framework::NodeScoreList scores) const {
  helper::DefaultNormalizeScore(100, false, scores);
  return scores;
}

}  // namespace quellith::scheduler::plugins
