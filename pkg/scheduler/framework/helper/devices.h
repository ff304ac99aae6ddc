// Per-type device totals shared by the device-aware plugins.
#pragma once

#include <map>
#include <string>

#include "pkg/api/v1/resource_int.h"

namespace quellith::scheduler::helper {

// Sums core and memory over all factories of each device type. The type is
// the part of the key before the first "/" (SplitDeviceTypeFactory); a key
// without "/" is a type by itself. Sums hold at the signed 64-bit limits
// instead of wrapping.
std::map<std::string, v1::DeviceInt> CalDevicesTotalByType(
    const std::map<std::string, v1::DeviceInt>& devices);

}  // namespace quellith::scheduler::helper
