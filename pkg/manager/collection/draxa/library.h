// The functions of libdraxa.so, resolved from the library that the system
// loader finds by name.
#pragma once

#include <expected>
#include <string>

#include "platform/draxa/draxa.h"
#include "util/result/result.h"

namespace quellith::draxa {

using TextFunction = draxaReturn_t (*)(char* buffer, int32_t length, int32_t index);

struct Library {
  draxaReturn_t (*InitDevs)(int32_t* count);
  draxaReturn_t (*FiniDevs)();
  const char* (*ErrString)(draxaReturn_t code);
  draxaReturn_t (*GetDeviceStat)(uint32_t* status, int32_t index);
  draxaReturn_t (*GetDeviceType)(uint32_t* type, int32_t index);
  draxaReturn_t (*GetDeviceMemInfo)(draxaMemory* memory, int32_t index);
  draxaReturn_t (*GetDeviceUtilization)(draxaUtilization* utilization, int32_t index);
  draxaReturn_t (*SupportDuzedQuellith)(int32_t* flag, int32_t index);
  TextFunction GetDeviceVendor;
  TextFunction GetDeviceModel;
  TextFunction GetDeviceUUID;
  TextFunction GetPlatformName;
  TextFunction GetPlatformVendor;
  TextFunction GetPlatformDriverVersion;
  TextFunction GetPlatformExtensions;
  TextFunction GetPlatformToolkitsPath;
  TextFunction GetPlatformCompilerPath;
  draxaReturn_t (*GetPlatformVersion)(char* buffer, int32_t index);
};

// The library, loaded by the file name "libdraxa.so" with every function
// resolved. The first success is kept for the life of the process; a failure
// (the loader's text) keeps nothing, so the next call tries again. The caller
// serialises calls.
Result<const Library*> LoadLibrary();

// The library's description of a code; the empty text when it gives none.
std::string Describe(const Library& library, draxaReturn_t code);

}  // namespace quellith::draxa
