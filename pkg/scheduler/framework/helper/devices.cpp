#include "pkg/scheduler/framework/helper/devices.h"

#include <limits>

namespace quellith::scheduler::helper {
namespace {

int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t out = 0;
  if (!__builtin_add_overflow(a, b, &out)) return out;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

}  // namespace

std::map<std::string, v1::DeviceInt> CalDevicesTotalByType(
    const std::map<std::string, v1::DeviceInt>& devices) {
  std::map<std::string, v1::DeviceInt> totals;
  for (const auto& [key, device] : devices) {
    auto& total = totals[v1::SplitDeviceTypeFactory(key).first];
    total.Core = SaturatingAdd(total.Core, device.Core);
    total.Memory = SaturatingAdd(total.Memory, device.Memory);
  }
  return totals;
}

}  // namespace quellith::scheduler::helper
