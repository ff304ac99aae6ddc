#include <algorithm>
#include <exception>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "pkg/manager/collection/draxa/draxa.h"
#include "pkg/manager/collection/draxa/getters.h"
#include "pkg/manager/collection/draxa/library.h"
#include "util/log/log.h"
#include "util/result/result.h"

namespace quellith::draxa {
namespace {

// The API server may collect for two requests at once, and nothing promises
// that the library may be opened twice at the same time. Timed, so that a
// request waits for another collection no longer than its own deadline.
std::timed_mutex collect_mutex;

struct DeviceRead {
  DeviceInfo device;
  bool supports_sharing = false;
};

// The platform: name, vendor and driver version are required; the version,
// extensions and paths are left empty when they cannot be read.
Result<PlatformInfo> MakePlatformInfo(const Library& library, int32_t index) {
  if (log::V(5)) log::Info("************** platform info ********************");
  PlatformInfo platform;
  auto name = GetText(library, kPlatformName, index);
  if (!name) return ErrorOf(name);
  auto vendor = GetText(library, kPlatformVendor, index);
  if (!vendor) return ErrorOf(vendor);
  auto driver = GetText(library, kPlatformDriverVersion, index);
  if (!driver) return ErrorOf(driver);
  platform.Name = std::move(*name);
  platform.Vendor = std::move(*vendor);
  platform.DriverVersion = std::move(*driver);
  platform.Version = GetPlatformVersion(library, index).value_or("");
  platform.Extensions = GetText(library, kPlatformExtensions, index).value_or("");
  platform.ToolkitPath = GetText(library, kPlatformToolkitsPath, index).value_or("");
  platform.CompilerPath = GetText(library, kPlatformCompilerPath, index).value_or("");
  return platform;
}

// One device, its calls in a fixed order, stopping at the first failure. The
// failures after vendor and model carry both, so the log names the device.
Result<DeviceRead> MakeDeviceInfo(const Library& library, int32_t index) {
  if (log::V(5)) log::Info("--------------- device info -----------------\n");
  auto vendor = GetText(library, kDeviceVendor, index);
  if (!vendor) return ErrorOf(vendor);
  auto model = GetText(library, kDeviceModel, index);
  if (!model) return ErrorOf(model);
  auto wrap = [&](const std::string& cause) {
    return std::unexpected("Device vendor: " + *vendor + ", Device Model: " + *model + ", " +
                           cause);
  };
  auto status = GetDeviceStatus(library, index);
  if (!status) return wrap(status.error());
  auto type = GetDeviceType(library, index);
  if (!type) return wrap(type.error());
  auto memory = GetDeviceMemInfo(library, index);
  if (!memory) return wrap(memory.error());
  auto utilization = GetDeviceUtilization(library, index);
  if (!utilization) return wrap(utilization.error());
  auto uuid = GetText(library, kDeviceUUID, index);
  if (!uuid) return wrap(uuid.error());
  auto platform = MakePlatformInfo(library, index);
  if (!platform) return wrap(platform.error());
  auto sharing = IsSupportDuzedByDraxa(library, index);
  if (!sharing) return ErrorOf(sharing);

  DeviceRead read;
  read.device = DeviceInfo{.Uuid = std::move(*uuid),
                           .Vendor = std::move(*vendor),
                           .Model = std::move(*model),
                           .Type = std::string(String(*type)),
                           .MemoryTotal = memory->total,
                           .MemoryUsed = memory->used,
                           .MemoryFree = memory->free,
                           .CoreUtil = utilization->gpu,
                           .MemUtil = utilization->memory,
                           .Status = *status,
                           .Platform = std::move(*platform)};
  read.supports_sharing = *sharing;
  return read;
}

// Closes the library when the collection ends, whichever way; a failure of
// the closing changes nothing.
class Closer {
 public:
  explicit Closer(const Library& library) : library_(library) {}
  ~Closer() { library_.FiniDevs(); }
  Closer(const Closer&) = delete;
  Closer& operator=(const Closer&) = delete;

 private:
  const Library& library_;
};

// The device failures of one collection: each distinct text once, in the
// order first met, with the number of devices it struck. A library that
// fails every device the same way gives one line, not one per device.
class FailureLog {
 public:
  void Add(std::string cause) {
    auto same = std::find_if(failures_.begin(), failures_.end(),
                             [&](const auto& failure) { return failure.first == cause; });
    if (same != failures_.end()) {
      ++same->second;
      return;
    }
    failures_.emplace_back(std::move(cause), 1);
  }

  void Write() const {
    for (const auto& [cause, count] : failures_) {
      if (count == 1) {
        log::Error("Draxa collect device error, {}", cause);
      } else {
        log::Error("Draxa collect device error on {} devices, {}", count, cause);
      }
    }
  }

 private:
  std::vector<std::pair<std::string, int32_t>> failures_;
};

Result<std::optional<DraxaInfo>> CollectLocked(DraxaCollector::Deadline deadline) {
  auto loaded = LoadLibrary();
  if (!loaded) return std::unexpected("draxa init error=" + loaded.error() + "\n");
  const Library& library = **loaded;

  const Closer closer(library);
  int32_t count = 0;
  if (const draxaReturn_t code = library.InitDevs(&count); code != 0) {
    return std::unexpected("draxa init error=" + Describe(library, code) + "\n");
  }
  if (count == 0) return std::nullopt;

  if (log::V(5)) log::Info("Number of Devices: {}", count);
  if (count > kMaxDevices) {
    log::Error("Draxa reports {} devices, more than any machine holds; reading the first {}", count,
               kMaxDevices);
  }
  DraxaInfo info;
  info.DeviceCount = count;
  FailureLog failures;
  const int32_t readable = std::min(count, kMaxDevices);
  for (int32_t index = 0; index < readable; ++index) {
    if (std::chrono::steady_clock::now() >= deadline) {
      failures.Write();
      return std::unexpected(std::string(kCollectDeadlinePassed));
    }
    auto read = MakeDeviceInfo(library, index);
    if (!read) {
      failures.Add(std::move(read.error()));
      continue;
    }
    info.Devices.push_back(std::move(read->device));
    info.SupportDuzed = info.SupportDuzed || read->supports_sharing;
  }
  failures.Write();
  return info;
}

}  // namespace

Result<std::optional<DraxaInfo>> DraxaCollector::Collect(Deadline deadline) const {
  try {
    std::unique_lock lock(collect_mutex, std::defer_lock);
    const bool locked =
        deadline == Deadline::max() ? (lock.lock(), true) : lock.try_lock_until(deadline);
    if (!locked) {
      return std::unexpected(
          std::string("draxa collect failed, another collection is still running"));
    }
    return CollectLocked(deadline);
  } catch (const std::exception& e) {
    return std::unexpected(std::string("draxa collect failed, ") + e.what());
  }
}

}  // namespace quellith::draxa
