// The configuration of the stand-in device library: which devices it reports,
// which calls fail with which codes, how codes are described and where the
// calls are recorded. The format is documented in platform/draxa/README.md.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quellith::draxa_standin {

// Largest configuration file and longest text that the stand-in accepts.
inline constexpr size_t kMaxConfigBytes = 1 << 20;
inline constexpr size_t kMaxTextBytes = 1024;

struct Device {
  std::string vendor;
  std::string model;
  std::string uuid;
  std::string platform_name;
  std::string platform_vendor;
  std::string platform_version;
  std::string platform_extensions;
  std::string platform_toolkits_path;
  std::string platform_compiler_path;
  std::string platform_driver_version;
  uint32_t status = 0;
  uint32_t type = 0;
  uint64_t memory_total = 0;
  uint64_t memory_used = 0;
  uint64_t memory_free = 0;
  uint32_t utilization_gpu = 0;
  uint32_t utilization_memory = 0;
  int32_t sharing = 0;
};

struct Config {
  int32_t count = 0;
  std::string log_path;  // empty: calls are not recorded
  std::map<uint32_t, std::string> descriptions;
  std::map<int32_t, Device> devices;
  // Injected failures keyed by function name and index; kAnyIndex stands for
  // every index and for the functions that take none.
  std::map<std::pair<std::string, int64_t>, uint32_t, std::less<>> failures;

  static constexpr int64_t kAnyIndex = -1;

  // The failure code injected for a call, if any: one for that index wins
  // over one for every index.
  std::optional<uint32_t> Failure(std::string_view function, int64_t index = kAnyIndex) const;
};

// Whether `function` is one of the library's functions that return a code,
// and whether it takes a device index.
enum class FunctionKind { kUnknown, kWithoutIndex, kWithIndex };
FunctionKind KindOf(std::string_view function);

// Reads a configuration text. Fails with "line N: <what is wrong>" on an
// unknown directive, function or key, a malformed or out-of-range number, a
// text longer than kMaxTextBytes, or a text larger than kMaxConfigBytes.
// Never throws on any input.
std::expected<Config, std::string> ParseConfig(std::string_view text);

// Fuzz entry: parses arbitrary bytes as a configuration and checks that a
// parsed configuration keeps the limits above. Returns 0.
int FuzzParseConfig(const uint8_t* data, size_t size);

}  // namespace quellith::draxa_standin
