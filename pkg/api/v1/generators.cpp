#include "pkg/api/v1/generators.h"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <cstdint>
#include <random>

namespace quellith::v1 {
namespace {

// 16 random bits from OpenSSL; std::random_device (the kernel's source on
// Linux) should OpenSSL ever fail to deliver.
uint16_t RandomBits16() {
  unsigned char bytes[2];
  if (RAND_bytes(bytes, sizeof bytes) == 1) {
    return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
  }
  std::random_device device;
  return static_cast<uint16_t>(device());
}

void AppendLower(std::string& out, std::string_view text) {
  for (char c : text) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string GenVerificationCode() {
  // 60000 is the largest multiple of 10000 below 65536: drawing again above
  // it keeps every code equally likely.
  uint16_t draw = RandomBits16();
  while (draw >= 60000) draw = RandomBits16();
  return fmt::format("{:04d}", draw % 10000);
}

std::string GenDeviceTypeFactoryKey(std::string_view device_type, std::string_view factory) {
  std::string key;
  key.reserve(device_type.size() + 1 + factory.size());
  AppendLower(key, device_type);
  if (!factory.empty()) {
    key += '/';
    AppendLower(key, factory);
  }
  return key;
}

}  // namespace quellith::v1
