#include "pkg/manager/collection/draxa/getters.h"

#include <cstring>
#include <memory>
#include <new>

#include "util/log/log.h"

namespace quellith::draxa {

const TextGetter kDeviceVendor{&Library::GetDeviceVendor,
                               "get Device vendor error=", "Device vendor: "};
const TextGetter kDeviceModel{&Library::GetDeviceModel, "get Device name error=", "Device name: "};
const TextGetter kDeviceUUID{&Library::GetDeviceUUID, "get Device uuid error=", "Device uuid: "};
const TextGetter kPlatformName{&Library::GetPlatformName,
                               "get Platform name error=", "Platform name: "};
const TextGetter kPlatformVendor{&Library::GetPlatformVendor,
                                 "get Platform vendor error=", "Platform vendor: "};
const TextGetter kPlatformDriverVersion{
    &Library::GetPlatformDriverVersion,
    "get Platform driver version error=", "Platform driver version: "};
const TextGetter kPlatformExtensions{&Library::GetPlatformExtensions,
                                     "get Platform extensions error=", "Platform extensions: "};
const TextGetter kPlatformToolkitsPath{
    &Library::GetPlatformToolkitsPath,
    "get Platform toolkits path error=", "Platform toolkits path: "};
const TextGetter kPlatformCompilerPath{
    &Library::GetPlatformCompilerPath,
    "get Platform compiler path error=", "Platform compiler path: "};

namespace {

// The buffer handed to the version getter, which is told no length.
constexpr size_t kVersionBuffer = 4096;

std::string CodeError(const Library& library, const char* error, draxaReturn_t code) {
  return std::string(error) + Describe(library, code) + "\n";
}

// Calls `call` with a zeroed buffer of `size` bytes and takes the text it
// leaves, up to its first zero byte and at most kTextLength bytes.
template <class Call>
Result<std::string> ReadText(const Library& library, const char* error, const char* log,
                             size_t size, Call call) {
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[size]());
  if (buffer == nullptr) return std::unexpected("failed to allocate memory");
  if (const draxaReturn_t code = call(buffer.get()); code != 0) {
    return std::unexpected(CodeError(library, error, code));
  }
  std::string text(buffer.get(), strnlen(buffer.get(), kTextLength));
  if (log::V(5)) log::Info("{}{}\n", log, text);
  return text;
}

}  // namespace

Result<std::string> GetText(const Library& library, const TextGetter& getter, int32_t index) {
  return ReadText(library, getter.error, getter.log, kTextLength, [&](char* buffer) {
    return (library.*getter.function)(buffer, static_cast<int32_t>(kTextLength), index);
  });
}

Result<std::string> GetPlatformVersion(const Library& library, int32_t index) {
  return ReadText(library, "get Platform version error=", "Platform version: ", kVersionBuffer,
                  [&](char* buffer) { return library.GetPlatformVersion(buffer, index); });
}

Result<uint32_t> GetDeviceStatus(const Library& library, int32_t index) {
  uint32_t status = 0;
  if (const draxaReturn_t code = library.GetDeviceStat(&status, index); code != 0) {
    return std::unexpected(CodeError(library, "get device status error=", code));
  }
  return status;
}

Result<DeviceType> GetDeviceType(const Library& library, int32_t index) {
  uint32_t number = 0;
  if (const draxaReturn_t code = library.GetDeviceType(&number, index); code != 0) {
    return std::unexpected(CodeError(library, "get Device type error=", code));
  }
  const std::optional<DeviceType> type = DeviceTypeOf(number);
  if (!type) return std::unexpected(fmt::format("unknown Device type={}", number));
  if (log::V(5)) log::Info("Device type: {}\n", String(*type));
  return *type;
}

Result<draxaMemory> GetDeviceMemInfo(const Library& library, int32_t index) {
  draxaMemory memory{};
  if (const draxaReturn_t code = library.GetDeviceMemInfo(&memory, index); code != 0) {
    return std::unexpected(CodeError(library, "get Device memory info error=", code));
  }
  if (memory.used > memory.total || memory.free > memory.total) {
    return std::unexpected(fmt::format("invalid memory values: total={}, used={}, free={}",
                                       memory.total, memory.used, memory.free));
  }
  return memory;
}

Result<draxaUtilization> GetDeviceUtilization(const Library& library, int32_t index) {
  draxaUtilization utilization{};
  if (const draxaReturn_t code = library.GetDeviceUtilization(&utilization, index); code != 0) {
    return std::unexpected(CodeError(library, "get Device utilization error=", code));
  }
  if (log::V(5)) {
    log::Info("Device gpu utilization: {} %\n", utilization.gpu);
    log::Info("Device memory utilization: {} %\n", utilization.memory);
  }
  return utilization;
}

Result<bool> IsSupportDuzedByDraxa(const Library& library, int32_t index) {
  int32_t flag = 0;
  if (const draxaReturn_t code = library.SupportDuzedQuellith(&flag, index); code != 0) {
    return std::unexpected(
        CodeError(library, "draxa call draxaSupportDuzedQuellith func error=", code));
  }
  return flag == DRAXA_SUPPORTS_SHARING;
}

}  // namespace quellith::draxa
