// The integer form of a resource set, on which the agent and the scheduler
// add, subtract and compare amounts.
//
// Conversion is by resource kind, whatever notation an amount was written
// in: CPU and device cores in thousandths of a unit (milli-cores; one whole
// device counts 1000), memory, storage and device memory in bytes. So a
// memory reserve of "500M" is 500000000 bytes, and "1e3" of CPU is 1000000
// milli-cores.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "pkg/api/v1/quantity.h"
#include "pkg/api/v1/types.h"
#include "util/result/result.h"

namespace quellith::v1 {

// What an amount measures, which fixes its integer unit.
enum class ResourceKind {
  kCPU,           // milli-cores
  kMemory,        // bytes
  kStorage,       // bytes
  kDeviceCore,    // thousandths of a device
  kDeviceMemory,  // bytes
};

struct DeviceInt {
  int64_t Core = 0;    // thousandths of a device
  int64_t Memory = 0;  // bytes
  friend bool operator==(const DeviceInt&, const DeviceInt&) = default;
};

// Never serialised. Devices are keyed by GenDeviceTypeFactoryKey; an empty
// map stands for "no device class".
struct ResourceSetsInt {
  int64_t CPU = 0;      // milli-cores
  int64_t Memory = 0;   // bytes
  int64_t Storage = 0;  // bytes
  std::map<std::string, DeviceInt> Devices;
  friend bool operator==(const ResourceSetsInt&, const ResourceSetsInt&) = default;
};

// The amount in the kind's unit, rounded up to a whole unit; no quantity
// gives 0. Fails with "convert quantity <text> to integer failed, <cause>"
// when the amount does not fit a signed 64-bit count of the unit.
Result<int64_t> ConvertQuantity2Int64(ResourceKind kind, const std::optional<Quantity>& quantity);

// Each field by its kind; absent amounts count 0. Device entries are keyed
// in list order; a later entry with the same key replaces the earlier one.
// No set gives none. Fails with the first amount's error.
Result<std::optional<ResourceSetsInt>> ConvertResourceSet2Int(
    const std::optional<ResourceSets>& sets);

// The quantity form: CPU and device cores as thousandths in decimal
// notation (2000 prints as "2", 1500 as "1500m"), memory, storage and
// device memory as bytes in binary notation (1073741824 prints as "1Gi",
// 1025 as "1025"). CPU and memory are always present; storage only when
// above 0; devices only when there are some (in key order). No set gives an
// empty ResourceSets.
ResourceSets ConvertResourceInt2Sets(const std::optional<ResourceSetsInt>& ints);

// The type and factory of a device-class key: "" gives two empty texts,
// "gpu" gives "gpu" and "", "gpu/nvidia/x" gives "gpu" and "nvidia".
std::pair<std::string, std::string> SplitDeviceTypeFactory(std::string_view key);

// a + b, field by field; device classes of either side are kept. Sums
// saturate at INT64_MAX instead of wrapping.
ResourceSetsInt AddResourceSetsInt(const ResourceSetsInt& a, const ResourceSetsInt& b);
// a - b, field by field, never below 0; device classes of b that a lacks
// are ignored.
ResourceSetsInt SubResourceSetsInt(const ResourceSetsInt& a, const ResourceSetsInt& b);

}  // namespace quellith::v1
