#include "platform/draxa/standin/config.h"

#include <array>
#include <charconv>
#include <cstdlib>
#include <exception>
#include <vector>

namespace quellith::draxa_standin {
namespace {

struct FunctionName {
  std::string_view name;
  FunctionKind kind;
};

constexpr std::array kFunctions{
    FunctionName{"draxaInitDevs", FunctionKind::kWithoutIndex},
    FunctionName{"draxaFiniDevs", FunctionKind::kWithoutIndex},
    FunctionName{"draxaGetDeviceStat", FunctionKind::kWithIndex},
    FunctionName{"draxaGetDeviceType", FunctionKind::kWithIndex},
    FunctionName{"draxaGetDeviceMemInfo", FunctionKind::kWithIndex},
    FunctionName{"draxaGetDeviceUtilization", FunctionKind::kWithIndex},
    FunctionName{"draxaSupportDuzedQuellith", FunctionKind::kWithIndex},
    FunctionName{"draxaGetDeviceVendor", FunctionKind::kWithIndex},
    FunctionName{"draxaGetDeviceModel", FunctionKind::kWithIndex},
    FunctionName{"draxaGetDeviceUUID", FunctionKind::kWithIndex},
    FunctionName{"draxaGetPlatformName", FunctionKind::kWithIndex},
    FunctionName{"draxaGetPlatformVendor", FunctionKind::kWithIndex},
    FunctionName{"draxaGetPlatformDriverVersion", FunctionKind::kWithIndex},
    FunctionName{"draxaGetPlatformExtensions", FunctionKind::kWithIndex},
    FunctionName{"draxaGetPlatformToolkitsPath", FunctionKind::kWithIndex},
    FunctionName{"draxaGetPlatformCompilerPath", FunctionKind::kWithIndex},
    FunctionName{"draxaGetPlatformVersion", FunctionKind::kWithIndex},
};

struct TextKey {
  std::string_view key;
  std::string Device::*member;
};

constexpr std::array kTextKeys{
    TextKey{"vendor", &Device::vendor},
    TextKey{"model", &Device::model},
    TextKey{"uuid", &Device::uuid},
    TextKey{"platform-name", &Device::platform_name},
    TextKey{"platform-vendor", &Device::platform_vendor},
    TextKey{"platform-version", &Device::platform_version},
    TextKey{"platform-extensions", &Device::platform_extensions},
    TextKey{"platform-toolkits-path", &Device::platform_toolkits_path},
    TextKey{"platform-compiler-path", &Device::platform_compiler_path},
    TextKey{"platform-driver-version", &Device::platform_driver_version},
};

// One line cut into a word at a time; Rest() is the unread remainder after
// the single space that follows the last word taken.
class Words {
 public:
  explicit Words(std::string_view line) : rest_(line) {}

  std::string_view Next() {
    while (!rest_.empty() && rest_.front() == ' ') rest_.remove_prefix(1);
    const size_t end = rest_.find(' ');
    const std::string_view word = rest_.substr(0, end);
    rest_ = end == std::string_view::npos ? std::string_view{} : rest_.substr(end + 1);
    return word;
  }
  std::string_view Rest() const { return rest_; }
  bool AtEnd() const { return rest_.find_first_not_of(' ') == std::string_view::npos; }

 private:
  std::string_view rest_;
};

template <class T>
std::expected<T, std::string> Number(std::string_view word, std::string_view what) {
  T value{};
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (word.empty() || error != std::errc{} || end != word.data() + word.size()) {
    return std::unexpected(std::string(what) + " \"" + std::string(word) +
                           "\" is not a number in range");
  }
  return value;
}

// Reads the numbers that follow a key, exactly as many as `values` holds.
template <class... T>
std::expected<void, std::string> Numbers(Words& words, std::string_view key, T&... values) {
  std::string error;
  auto read = [&](auto& value) {
    if (!error.empty()) return;
    auto n = Number<std::decay_t<decltype(value)>>(words.Next(), key);
    if (n) {
      value = *n;
    } else {
      error = n.error();
    }
  };
  (read(values), ...);
  if (!error.empty()) return std::unexpected(error);
  if (!words.AtEnd())
    return std::unexpected(std::string(key) + " takes " + std::to_string(sizeof...(T)) +
                           " number(s)");
  return {};
}

std::expected<void, std::string> ParseDevice(Words& words, Config& config) {
  auto index = Number<int32_t>(words.Next(), "device index");
  if (!index) return std::unexpected(index.error());
  if (*index < 0) return std::unexpected("device index must not be negative");
  const std::string_view key = words.Next();
  Device& device = config.devices[*index];
  for (const TextKey& text : kTextKeys) {
    if (key != text.key) continue;
    if (words.Rest().size() > kMaxTextBytes) {
      return std::unexpected("text longer than " + std::to_string(kMaxTextBytes) + " bytes");
    }
    device.*text.member = std::string(words.Rest());
    return {};
  }
  if (key == "status") return Numbers(words, key, device.status);
  if (key == "type") return Numbers(words, key, device.type);
  if (key == "sharing") return Numbers(words, key, device.sharing);
  if (key == "memory") {
    return Numbers(words, key, device.memory_total, device.memory_used, device.memory_free);
  }
  if (key == "utilization") {
    return Numbers(words, key, device.utilization_gpu, device.utilization_memory);
  }
  return std::unexpected("unknown device key \"" + std::string(key) + "\"");
}

std::expected<void, std::string> ParseFail(Words& words, Config& config) {
  const std::string_view function = words.Next();
  const FunctionKind kind = KindOf(function);
  if (kind == FunctionKind::kUnknown) {
    return std::unexpected("unknown function \"" + std::string(function) + "\"");
  }
  int64_t index = Config::kAnyIndex;
  if (kind == FunctionKind::kWithIndex) {
    const std::string_view word = words.Next();
    if (word != "*") {
      auto n = Number<int32_t>(word, "index");
      if (!n) return std::unexpected(n.error());
      if (*n < 0) return std::unexpected("index must be \"*\" or not negative");
      index = *n;
    }
  }
  uint32_t code = 0;
  if (auto read = Numbers(words, "code", code); !read) return read;
  if (code == 0) return std::unexpected("code 0 is success, not a failure");
  config.failures[{std::string(function), index}] = code;
  return {};
}

std::expected<void, std::string> ParseLine(std::string_view line, Config& config) {
  Words words(line);
  const std::string_view directive = words.Next();
  if (directive.empty() || directive.front() == '#') return {};
  if (directive == "count") return Numbers(words, directive, config.count);
  if (directive == "log") {
    config.log_path = std::string(words.Rest());
    return {};
  }
  if (directive == "describe") {
    auto code = Number<uint32_t>(words.Next(), "code");
    if (!code) return std::unexpected(code.error());
    if (words.Rest().size() > kMaxTextBytes) {
      return std::unexpected("text longer than " + std::to_string(kMaxTextBytes) + " bytes");
    }
    config.descriptions[*code] = std::string(words.Rest());
    return {};
  }
  if (directive == "device") return ParseDevice(words, config);
  if (directive == "fail") return ParseFail(words, config);
  return std::unexpected("unknown directive \"" + std::string(directive) + "\"");
}

}  // namespace

std::optional<uint32_t> Config::Failure(std::string_view function, int64_t index) const {
  if (index != kAnyIndex) {
    if (auto it = failures.find(std::pair{std::string(function), index}); it != failures.end()) {
      return it->second;
    }
  }
  if (auto it = failures.find(std::pair{std::string(function), kAnyIndex}); it != failures.end()) {
    return it->second;
  }
  return std::nullopt;
}

FunctionKind KindOf(std::string_view function) {
  for (const FunctionName& f : kFunctions) {
    if (f.name == function) return f.kind;
  }
  return FunctionKind::kUnknown;
}

std::expected<Config, std::string> ParseConfig(std::string_view text) {
  if (text.size() > kMaxConfigBytes) {
    return std::unexpected("configuration larger than " + std::to_string(kMaxConfigBytes) +
                           " bytes");
  }
  try {
    Config config;
    size_t line_number = 0;
    while (!text.empty()) {
      ++line_number;
      const size_t end = text.find('\n');
      const std::string_view line = text.substr(0, end);
      text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
      if (auto parsed = ParseLine(line, config); !parsed) {
        return std::unexpected("line " + std::to_string(line_number) + ": " + parsed.error());
      }
    }
    return config;
  } catch (const std::exception& e) {
    return std::unexpected(std::string("reading the configuration failed, ") + e.what());
  }
}

int FuzzParseConfig(const uint8_t* data, size_t size) {
  auto config = ParseConfig(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!config) return 0;
  for (const auto& [index, device] : config->devices) {
    if (index < 0) std::abort();
    for (const TextKey& text : kTextKeys) {
      if ((device.*text.member).size() > kMaxTextBytes) std::abort();
    }
  }
  for (const auto& [key, code] : config->failures) {
    if (code == 0 || KindOf(key.first) == FunctionKind::kUnknown) std::abort();
  }
  return 0;
}

}  // namespace quellith::draxa_standin
