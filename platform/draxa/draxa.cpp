// Our stand-in for the device library: it reports the devices, failures and
// descriptions of the configuration file named by BRIMVALE_DRAXA_FILE (read
// afresh by every draxaInitDevs) and records every call it receives in the
// file that the configuration names. Without the variable or the file it
// reports no devices. See README.md beside this file.
#include "platform/draxa/draxa.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "platform/draxa/standin/config.h"

#define DRAXA_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using quellith::draxa_standin::Config;
using quellith::draxa_standin::Device;

// Codes of the stand-in's own failures; a configuration may describe them
// differently.
constexpr draxaReturn_t kNoSuchDevice = 0xD0000001;
constexpr draxaReturn_t kInvalidArgument = 0xD0000002;
constexpr draxaReturn_t kInvalidConfig = 0xD0000003;

constexpr const char* kEnvironmentVariable = "BRIMVALE_DRAXA_FILE";

// A C library keeps its state for the process; one lock serialises the calls.
struct State {
  std::mutex mutex;
  Config config;
  std::string config_error;  // the description of kInvalidConfig
};

State& TheState() {
  static State* state = new State;  // never destroyed: calls may come during exit
  return *state;
}

void Record(const Config& config, const std::string& line) {
  if (config.log_path.empty()) return;
  const int fd = ::open(config.log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string text = line + "\n";
  [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
  ::close(fd);
}

// Reads the configuration file: none (no variable or no file) is the empty
// configuration.
std::optional<std::string> Load(State& state) {
  state.config = Config{};
  const char* path = std::getenv(kEnvironmentVariable);
  if (path == nullptr || *path == '\0') return std::nullopt;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::string("cannot read ") + path + ": " + std::strerror(errno);
  }
  std::string text;
  char chunk[4096];
  ssize_t n = 0;
  while ((n = ::read(fd, chunk, sizeof chunk)) > 0 &&
         text.size() <= quellith::draxa_standin::kMaxConfigBytes) {
    text.append(chunk, static_cast<size_t>(n));
  }
  const int read_errno = errno;
  ::close(fd);
  if (n < 0) return std::string("cannot read ") + path + ": " + std::strerror(read_errno);
  auto parsed = quellith::draxa_standin::ParseConfig(text);
  if (!parsed) return std::string("invalid ") + path + ": " + parsed.error();
  state.config = std::move(*parsed);
  return std::nullopt;
}

// The common frame of the device calls: records the call, then answers an
// injected failure, an unknown index or a null pointer with its code, or
// hands the device to `read`.
template <class Read>
draxaReturn_t DeviceCall(const char* function, int32_t index, const void* out, Read read) {
  try {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    Record(state.config, std::string(function) + " " + std::to_string(index));
    if (auto code = state.config.Failure(function, index)) return *code;
    if (out == nullptr) return kInvalidArgument;
    const auto it = state.config.devices.find(index);
    if (it == state.config.devices.end()) return kNoSuchDevice;
    return read(it->second);
  } catch (...) {
    return kInvalidArgument;
  }
}

// Copies a text into a buffer of `length` bytes; a text that fills the buffer
// is cut without a zero byte, as a library may do.
draxaReturn_t CopyText(const std::string& text, char* buffer, int32_t length) {
  if (length <= 0) return kInvalidArgument;
  const size_t room = static_cast<size_t>(length);
  const size_t n = text.size() < room ? text.size() : room;
  std::memcpy(buffer, text.data(), n);
  if (n < room) buffer[n] = '\0';
  return 0;
}

draxaReturn_t TextCall(const char* function, char* buffer, int32_t length, int32_t index,
                       std::string Device::*member) {
  return DeviceCall(function, index, buffer,
                    [&](const Device& device) { return CopyText(device.*member, buffer, length); });
}

}  // namespace

DRAXA_EXPORT draxaReturn_t draxaInitDevs(int32_t* count) {
  try {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    const std::optional<std::string> error = Load(state);
    Record(state.config, "draxaInitDevs");
    if (error) {
      state.config_error = *error;
      return kInvalidConfig;
    }
    if (auto code = state.config.Failure("draxaInitDevs")) return *code;
    if (count == nullptr) return kInvalidArgument;
    *count = state.config.count;
    return 0;
  } catch (...) {
    return kInvalidArgument;
  }
}

DRAXA_EXPORT draxaReturn_t draxaFiniDevs(void) {
  try {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    Record(state.config, "draxaFiniDevs");
    if (auto code = state.config.Failure("draxaFiniDevs")) return *code;
    return 0;
  } catch (...) {
    return kInvalidArgument;
  }
}

DRAXA_EXPORT const char* draxaErrString(draxaReturn_t code) {
  try {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    Record(state.config, "draxaErrString " + std::to_string(code));
    if (auto it = state.config.descriptions.find(code); it != state.config.descriptions.end()) {
      return it->second.c_str();
    }
    switch (code) {
      case kNoSuchDevice:
        return "no such device";
      case kInvalidArgument:
        return "invalid argument";
      case kInvalidConfig:
        return state.config_error.c_str();
      default:
        return nullptr;
    }
  } catch (...) {
    return nullptr;
  }
}

DRAXA_EXPORT draxaReturn_t draxaGetDeviceStat(uint32_t* status, int32_t index) {
  return DeviceCall("draxaGetDeviceStat", index, status, [&](const Device& device) {
    *status = device.status;
    return draxaReturn_t{0};
  });
}

DRAXA_EXPORT draxaReturn_t draxaGetDeviceType(uint32_t* type, int32_t index) {
  return DeviceCall("draxaGetDeviceType", index, type, [&](const Device& device) {
    *type = device.type;
    return draxaReturn_t{0};
  });
}

DRAXA_EXPORT draxaReturn_t draxaGetDeviceMemInfo(draxaMemory* memory, int32_t index) {
  return DeviceCall("draxaGetDeviceMemInfo", index, memory, [&](const Device& device) {
    *memory = draxaMemory{device.memory_total, device.memory_used, device.memory_free};
    return draxaReturn_t{0};
  });
}

DRAXA_EXPORT draxaReturn_t draxaGetDeviceUtilization(draxaUtilization* utilization, int32_t index) {
  return DeviceCall("draxaGetDeviceUtilization", index, utilization, [&](const Device& device) {
    *utilization = draxaUtilization{device.utilization_gpu, device.utilization_memory};
    return draxaReturn_t{0};
  });
}

DRAXA_EXPORT draxaReturn_t draxaSupportDuzedQuellith(int32_t* flag, int32_t index) {
  return DeviceCall("draxaSupportDuzedQuellith", index, flag, [&](const Device& device) {
    *flag = device.sharing;
    return draxaReturn_t{0};
  });
}

DRAXA_EXPORT draxaReturn_t draxaGetDeviceVendor(char* buffer, int32_t length, int32_t index) {
  return TextCall("draxaGetDeviceVendor", buffer, length, index, &Device::vendor);
}

DRAXA_EXPORT draxaReturn_t draxaGetDeviceModel(char* buffer, int32_t length, int32_t index) {
  return TextCall("draxaGetDeviceModel", buffer, length, index, &Device::model);
}

DRAXA_EXPORT draxaReturn_t draxaGetDeviceUUID(char* buffer, int32_t length, int32_t index) {
  return TextCall("draxaGetDeviceUUID", buffer, length, index, &Device::uuid);
}

DRAXA_EXPORT draxaReturn_t draxaGetPlatformName(char* buffer, int32_t length, int32_t index) {
  return TextCall("draxaGetPlatformName", buffer, length, index, &Device::platform_name);
}

DRAXA_EXPORT draxaReturn_t draxaGetPlatformVendor(char* buffer, int32_t length, int32_t index) {
  return TextCall("draxaGetPlatformVendor", buffer, length, index, &Device::platform_vendor);
}

DRAXA_EXPORT draxaReturn_t draxaGetPlatformDriverVersion(char* buffer, int32_t length,
                                                         int32_t index) {
  return TextCall("draxaGetPlatformDriverVersion", buffer, length, index,
                  &Device::platform_driver_version);
}

DRAXA_EXPORT draxaReturn_t draxaGetPlatformExtensions(char* buffer, int32_t length, int32_t index) {
  return TextCall("draxaGetPlatformExtensions", buffer, length, index,
                  &Device::platform_extensions);
}

DRAXA_EXPORT draxaReturn_t draxaGetPlatformToolkitsPath(char* buffer, int32_t length,
                                                        int32_t index) {
  return TextCall("draxaGetPlatformToolkitsPath", buffer, length, index,
                  &Device::platform_toolkits_path);
}

DRAXA_EXPORT draxaReturn_t draxaGetPlatformCompilerPath(char* buffer, int32_t length,
                                                        int32_t index) {
  return TextCall("draxaGetPlatformCompilerPath", buffer, length, index,
                  &Device::platform_compiler_path);
}

// Without a length the whole text and its zero byte are written, as a library
// that the caller trusts to stay within DRAXA_TEXT_LENGTH bytes does; texts
// are at most kMaxTextBytes long, so a configured longer text shows whether
// the caller guards against a library that does not.
DRAXA_EXPORT draxaReturn_t draxaGetPlatformVersion(char* buffer, int32_t index) {
  return TextCall("draxaGetPlatformVersion", buffer,
                  static_cast<int32_t>(quellith::draxa_standin::kMaxTextBytes + 1), index,
                  &Device::platform_version);
}
