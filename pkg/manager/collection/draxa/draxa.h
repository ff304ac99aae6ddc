// The device collector: reads the accelerator devices of this node through
// the device-management library libdraxa.so.
//
// The library is loaded by name through the system loader on the first
// collection (so a program still starts on a machine without it), and opened
// and closed inside every collection. One collection runs at a time in a
// process.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "pkg/api/v1/fields.h"
#include "util/result/result.h"

namespace quellith::draxa {

// The library's device type numbers 0 to 4.
enum class DeviceType : uint32_t { kCPU = 0, kGPU = 1, kNPU = 2, kAccelerator = 3, kAll = 4 };

// "CPU", "GPU", "NPU", "ACCELERATOR" or "ALL"; the empty text for a number
// outside the table.
std::string_view String(DeviceType type);

// The type of a library type number; none for a number above 4.
std::optional<DeviceType> DeviceTypeOf(uint32_t number);

// The software platform of one device.
struct PlatformInfo {
  using Self = PlatformInfo;
  std::string Name;
  std::string Vendor;
  std::string Version;
  std::string Extensions;
  std::string ToolkitPath;
  std::string CompilerPath;
  std::string DriverVersion;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(Name, "name"),
                      QL_FIELD(Vendor, "vendor"),
                      QL_FIELD(Version, "version"),
                      QL_FIELD(Extensions, "extensions"),
                      QL_FIELD(ToolkitPath, "toolkitsPath"),
                      QL_FIELD(CompilerPath, "compilerPath"),
                      QL_FIELD(DriverVersion, "driverVersion")};
  }
  friend bool operator==(const PlatformInfo&, const PlatformInfo&) = default;
};

// One device as the library reports it.
struct DeviceInfo {
  using Self = DeviceInfo;
  std::string Uuid;
  std::string Vendor;
  std::string Model;
  std::string Type;  // the name of the library's type number
  uint64_t MemoryTotal = 0;
  uint64_t MemoryUsed = 0;
  uint64_t MemoryFree = 0;
  uint32_t CoreUtil = 0;  // percent
  uint32_t MemUtil = 0;   // percent
  uint32_t Status = 0;    // the library's status number, unchanged
  PlatformInfo Platform;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(Uuid, "uuid"),
                      QL_FIELD(Vendor, "vendor"),
                      QL_FIELD(Model, "model"),
                      QL_FIELD(Type, "type"),
                      QL_FIELD(MemoryTotal, "memoryTotal"),
                      QL_FIELD(MemoryUsed, "memoryUsed"),
                      QL_FIELD(MemoryFree, "memoryFree"),
                      QL_FIELD(CoreUtil, "coreUtil"),
                      QL_FIELD(MemUtil, "memUtil"),
                      QL_FIELD(Status, "status"),
                      QL_FIELD(Platform, "platform")};
  }
  friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
};

// The result of one collection.
struct DraxaInfo {
  using Self = DraxaInfo;
  // The count the library reported when opened, also when devices were left
  // out (and also when it is negative).
  int32_t DeviceCount = 0;
  // The devices read without failure, in index order.
  std::vector<DeviceInfo> Devices;
  // True when at least one listed device reports the sharing flag 1.
  bool SupportDuzed = false;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(DeviceCount, "deviceCount"), QL_FIELD(Devices, "Devices"),
                      QL_FIELD(SupportDuzed, "supportDuzed")};
  }
  friend bool operator==(const DraxaInfo&, const DraxaInfo&) = default;

  // The JSON form, for logs: keys in declaration order, empty texts, zero
  // numbers, false and an empty list left out; a device's "platform" is
  // always written.
  std::string String() const;
};

// The most devices one collection reads: far above any real machine (a
// large server holds a few dozen accelerators), so that a library reporting
// a count such as 2,147,483,647 cannot keep a collection going for hours.
inline constexpr int32_t kMaxDevices = 1024;

// The failure of a collection whose deadline passed before it ended.
inline constexpr std::string_view kCollectDeadlinePassed =
    "draxa collect stopped, the request's deadline has passed";

class DraxaCollector {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  // Reads the devices at index 0 up to the reported count, at most
  // kMaxDevices of them (a larger count is logged once). Gives a DraxaInfo;
  // none when the library reports no devices; or the error "draxa init
  // error=<description>\n" when the library cannot be loaded (the loader's
  // text) or opened (the library's description of its code). A device whose
  // reading fails is left out; each distinct failure is logged once, after
  // the reading, with the number of devices it struck when more than one
  // ("Draxa collect device error on <n> devices, <cause>").
  //
  // One collection runs at a time in a process. A collection that cannot
  // start before `deadline` (another one still runs) fails with "draxa
  // collect failed, another collection is still running"; one whose deadline
  // passes while it reads fails with kCollectDeadlinePassed. Either way no
  // collection goes on past its deadline by more than one device's reading.
  // The library is closed on every way out once it was opened.
  Result<std::optional<DraxaInfo>> Collect(Deadline deadline = Deadline::max()) const;
};

}  // namespace quellith::draxa
