#include "pkg/api/v1/resource_int.h"

#include <fmt/format.h>

#include <limits>

#include "pkg/api/v1/generators.h"

namespace quellith::v1 {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

bool InThousandths(ResourceKind kind) {
  return kind == ResourceKind::kCPU || kind == ResourceKind::kDeviceCore;
}

int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? kMax : std::numeric_limits<int64_t>::min();
  return sum;
}

// a - b, floored at 0: an available amount is never negative.
int64_t FlooredSub(int64_t a, int64_t b) {
  int64_t difference = 0;
  if (__builtin_sub_overflow(a, b, &difference)) return b < 0 ? kMax : 0;
  return difference < 0 ? 0 : difference;
}

}  // namespace

Result<int64_t> ConvertQuantity2Int64(ResourceKind kind, const std::optional<Quantity>& quantity) {
  if (!quantity) return 0;
  // Whole base units always fit (a Quantity is bounded by INT64_MAX units);
  // thousandths may not.
  if (!InThousandths(kind)) return quantity->Value();
  auto milli = quantity->CheckedMilliValue();
  if (!milli) {
    return std::unexpected(fmt::format("convert quantity {} to integer failed, {}",
                                       quantity->String(), milli.error()));
  }
  return *milli;
}

Result<std::optional<ResourceSetsInt>> ConvertResourceSet2Int(
    const std::optional<ResourceSets>& sets) {
  if (!sets) return std::nullopt;
  ResourceSetsInt ints;
  auto cpu = ConvertQuantity2Int64(ResourceKind::kCPU, sets->CPU);
  if (!cpu) return ErrorOf(cpu);
  auto memory = ConvertQuantity2Int64(ResourceKind::kMemory, sets->Memory);
  if (!memory) return ErrorOf(memory);
  auto storage = ConvertQuantity2Int64(ResourceKind::kStorage, sets->Storage);
  if (!storage) return ErrorOf(storage);
  ints.CPU = *cpu;
  ints.Memory = *memory;
  ints.Storage = *storage;
  for (const DeviceInfo& device : sets->Devices) {
    auto core = ConvertQuantity2Int64(ResourceKind::kDeviceCore, device.Core);
    if (!core) return ErrorOf(core);
    auto device_memory = ConvertQuantity2Int64(ResourceKind::kDeviceMemory, device.DeviceMemory);
    if (!device_memory) return ErrorOf(device_memory);
    ints.Devices[GenDeviceTypeFactoryKey(device.Type, device.Factory)] =
        DeviceInt{*core, *device_memory};
  }
  return ints;
}

ResourceSets ConvertResourceInt2Sets(const std::optional<ResourceSetsInt>& ints) {
  ResourceSets sets;
  if (!ints) return sets;
  sets.CPU = Quantity::FromMilli(ints->CPU, Quantity::Format::DecimalSI);
  sets.Memory = Quantity::FromUnits(ints->Memory, Quantity::Format::BinarySI);
  if (ints->Storage > 0)
    sets.Storage = Quantity::FromUnits(ints->Storage, Quantity::Format::BinarySI);
  for (const auto& [key, device] : ints->Devices) {
    auto [type, factory] = SplitDeviceTypeFactory(key);
    sets.Devices.push_back(DeviceInfo{
        .Type = std::move(type),
        .Factory = std::move(factory),
        .Core = Quantity::FromMilli(device.Core, Quantity::Format::DecimalSI),
        .DeviceMemory = Quantity::FromUnits(device.Memory, Quantity::Format::BinarySI),
    });
  }
  return sets;
}

std::pair<std::string, std::string> SplitDeviceTypeFactory(std::string_view key) {
  const size_t slash = key.find('/');
  if (slash == std::string_view::npos) return {std::string(key), std::string()};
  std::string_view factory = key.substr(slash + 1);
  factory = factory.substr(0, factory.find('/'));
  return {std::string(key.substr(0, slash)), std::string(factory)};
}

ResourceSetsInt AddResourceSetsInt(const ResourceSetsInt& a, const ResourceSetsInt& b) {
  ResourceSetsInt sum = a;
  sum.CPU = SaturatingAdd(a.CPU, b.CPU);
  sum.Memory = SaturatingAdd(a.Memory, b.Memory);
  sum.Storage = SaturatingAdd(a.Storage, b.Storage);
  for (const auto& [key, device] : b.Devices) {
    DeviceInt& into = sum.Devices[key];
    into.Core = SaturatingAdd(into.Core, device.Core);
    into.Memory = SaturatingAdd(into.Memory, device.Memory);
  }
  return sum;
}

ResourceSetsInt SubResourceSetsInt(const ResourceSetsInt& a, const ResourceSetsInt& b) {
  ResourceSetsInt difference = a;
  difference.CPU = FlooredSub(a.CPU, b.CPU);
  difference.Memory = FlooredSub(a.Memory, b.Memory);
  difference.Storage = FlooredSub(a.Storage, b.Storage);
  for (auto& [key, device] : difference.Devices) {
    auto taken = b.Devices.find(key);
    if (taken == b.Devices.end()) continue;
    device.Core = FlooredSub(device.Core, taken->second.Core);
    device.Memory = FlooredSub(device.Memory, taken->second.Memory);
  }
  return difference;
}

}  // namespace quellith::v1
