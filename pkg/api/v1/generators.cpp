#include "pkg/api/v1/generators.h"

#include <fmt/format.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <random>

namespace quellith::v1 {
namespace {

// 16 random bits from the kernel's generator (getrandom draws of up to 256
// bytes are never short once it is seeded, and it waits until it is);
// std::random_device should the call ever fail.
uint16_t RandomBits16() {
  unsigned char bytes[2];
  ssize_t got;
  do {
    got = getrandom(bytes, sizeof bytes, 0);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof bytes)) {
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
