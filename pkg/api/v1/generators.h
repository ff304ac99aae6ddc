// Generated values: verification codes and device-class keys.
#pragma once

#include <string>
#include <string_view>

namespace quellith::v1 {

// A verification code of exactly four decimal digits ("0042"), drawn
// uniformly from 0 to 9999 from a cryptographic random source.
std::string GenVerificationCode();

// The key of a device class: "<type>/<factory>" in lower case, or the
// lower-case type alone when factory is empty ("gpu", "gpu/acme").
std::string GenDeviceTypeFactoryKey(std::string_view device_type, std::string_view factory);

}  // namespace quellith::v1
