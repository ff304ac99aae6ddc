#include "pkg/manager/collection/draxa/draxa.h"

namespace quellith::draxa {

std::string_view String(DeviceType type) {
  switch (type) {
    case DeviceType::kCPU:
      return "CPU";
    case DeviceType::kGPU:
      return "GPU";
    case DeviceType::kNPU:
      return "NPU";
    case DeviceType::kAccelerator:
      return "ACCELERATOR";
    case DeviceType::kAll:
      return "ALL";
  }
  return "";
}

std::optional<DeviceType> DeviceTypeOf(uint32_t number) {
  if (number > static_cast<uint32_t>(DeviceType::kAll)) return std::nullopt;
  return static_cast<DeviceType>(number);
}

}  // namespace quellith::draxa
