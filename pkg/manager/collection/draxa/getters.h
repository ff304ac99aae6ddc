// The getters of one device's texts and numbers. Each calls one library
// function; a non-zero code fails the getter with its fixed error text
// holding the library's description of the code, e.g.
// "get Device vendor error=<description>\n". Successful reads are logged at
// verbosity 5 where a log text exists.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "pkg/manager/collection/draxa/draxa.h"
#include "pkg/manager/collection/draxa/library.h"
#include "util/result/result.h"

namespace quellith::draxa {

// Size of the text buffers handed to the library.
inline constexpr size_t kTextLength = DRAXA_TEXT_LENGTH;

// A text getter that passes the buffer's length.
struct TextGetter {
  TextFunction Library::*function;
  const char* error;  // the error text up to its placeholder
  const char* log;    // the log text up to its placeholder
};

extern const TextGetter kDeviceVendor;
extern const TextGetter kDeviceModel;
extern const TextGetter kDeviceUUID;
extern const TextGetter kPlatformName;
extern const TextGetter kPlatformVendor;
extern const TextGetter kPlatformDriverVersion;
extern const TextGetter kPlatformExtensions;
extern const TextGetter kPlatformToolkitsPath;
extern const TextGetter kPlatformCompilerPath;

// The text up to its first zero byte, at most kTextLength bytes; fails with
// "failed to allocate memory" when the buffer cannot be had.
Result<std::string> GetText(const Library& library, const TextGetter& getter, int32_t index);

// The platform version, whose function takes no length: the library gets a
// larger zeroed buffer, of which at most kTextLength bytes are taken, so a
// library that writes a little past its promise does not overrun it.
Result<std::string> GetPlatformVersion(const Library& library, int32_t index);

// The status number, unchanged.
Result<uint32_t> GetDeviceStatus(const Library& library, int32_t index);

// The device type; a number above 4 fails with "unknown Device type=<n>".
Result<DeviceType> GetDeviceType(const Library& library, int32_t index);

// The memory figures; fails with "invalid memory values: total=%d, used=%d,
// free=%d" when used or free exceeds total.
Result<draxaMemory> GetDeviceMemInfo(const Library& library, int32_t index);

Result<draxaUtilization> GetDeviceUtilization(const Library& library, int32_t index);

// True when the device's sharing flag is exactly 1.
Result<bool> IsSupportDuzedByDraxa(const Library& library, int32_t index);

}  // namespace quellith::draxa
