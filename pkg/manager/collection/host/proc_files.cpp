#include "pkg/manager/collection/host/proc_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include <fmt/format.h>

namespace quellith::host {

namespace {

// /proc files hold a few hundred kilobytes even on the largest machines.
constexpr size_t kMaxProcFileBytes = size_t{64} << 20;

std::string_view Trim(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Calls fn(line) for every line of `text`, without its line feed.
template <class Fn>
void ForEachLine(std::string_view text, Fn&& fn) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    fn(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// Splits at blanks into words.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t at = 0;
  while (at < line.size()) {
    const size_t start = line.find_first_not_of(" \t\r", at);
    if (start == std::string_view::npos) break;
    size_t end = line.find_first_of(" \t\r", start);
    if (end == std::string_view::npos) end = line.size();
    words.push_back(line.substr(start, end - start));
    at = end;
  }
  return words;
}

std::optional<uint64_t> Decimal(std::string_view word) {
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (error != std::errc{} || end != word.data() + word.size()) return std::nullopt;
  return value;
}

// The cpuinfo keys that make up an entry's identity.
enum Key : size_t { kVendorId, kModelName, kProcessorLine, kImplementer, kPart, kKeyCount };

std::optional<Key> KeyOf(std::string_view key) {
  if (key == "vendor_id") return kVendorId;
  if (key == "model name") return kModelName;
  if (key == "Processor") return kProcessorLine;
  if (key == "CPU implementer") return kImplementer;
  if (key == "CPU part") return kPart;
  return std::nullopt;
}

using Values = std::array<std::string, kKeyCount>;

// The first non-empty value among the keys, looked up in each map in turn.
std::string FirstOf(std::initializer_list<std::pair<const Values*, Key>> lookups) {
  for (const auto& [values, key] : lookups) {
    if (!(*values)[key].empty()) return (*values)[key];
  }
  return {};
}

}  // namespace

Result<std::string> ReadProcFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return std::unexpected(fmt::format("open {}: {}", path.string(), std::strerror(errno)));
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int cause = errno;
      ::close(fd);
      return std::unexpected(fmt::format("read {}: {}", path.string(), std::strerror(cause)));
    }
    if (n == 0) break;
    if (text.size() + static_cast<size_t>(n) > kMaxProcFileBytes) {
      ::close(fd);
      return std::unexpected(
          fmt::format("read {}: larger than {} bytes", path.string(), kMaxProcFileBytes));
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

std::string ArmImplementerName(std::string_view code) {
  static constexpr std::pair<unsigned, std::string_view> kMakers[] = {
      {0x41, "ARM"},       {0x42, "Broadcom"},  {0x43, "Cavium"},   {0x44, "DEC"},
      {0x46, "Fujitsu"},   {0x48, "HiSilicon"}, {0x49, "Infineon"}, {0x4d, "Motorola"},
      {0x4e, "NVIDIA"},    {0x50, "APM"},       {0x51, "Qualcomm"}, {0x53, "Samsung"},
      {0x56, "Marvell"},   {0x61, "Apple"},     {0x66, "Faraday"},  {0x69, "Intel"},
      {0x6d, "Microsoft"}, {0x70, "Phytium"},   {0xc0, "Ampere"}};
  std::string_view digits = code;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits.remove_prefix(2);
    unsigned value = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    if (error == std::errc{} && end == digits.data() + digits.size()) {
      for (const auto& [number, name] : kMakers) {
        if (number == value) return std::string(name);
      }
    }
  }
  return std::string(code);
}

std::vector<ProcessorEntry> ParseCpuInfo(std::string_view text) {
  std::vector<Values> entries;
  Values anywhere;  // each key's first value in the whole file
  bool in_entry = false;
  ForEachLine(text, [&](std::string_view line) {
    if (Trim(line).empty()) {
      in_entry = false;
      return;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    const std::string_view key = Trim(line.substr(0, colon));
    const std::string_view value = Trim(line.substr(colon + 1));
    if (key == "processor") {
      entries.emplace_back();
      in_entry = true;
      return;
    }
    const auto known = KeyOf(key);
    if (!known) return;
    if (anywhere[*known].empty()) anywhere[*known] = value;
    if (in_entry && entries.back()[*known].empty()) entries.back()[*known] = value;
  });
  std::vector<ProcessorEntry> result;
  result.reserve(entries.size());
  for (const Values& own : entries) {
    ProcessorEntry entry;
    entry.vendor_id = FirstOf({{&own, kVendorId}, {&anywhere, kVendorId}});
    if (entry.vendor_id.empty()) {
      const std::string code = FirstOf({{&own, kImplementer}, {&anywhere, kImplementer}});
      if (!code.empty()) entry.vendor_id = ArmImplementerName(code);
    }
    entry.model_name = FirstOf({{&own, kModelName},
                                {&own, kProcessorLine},
                                {&anywhere, kModelName},
                                {&anywhere, kProcessorLine},
                                {&own, kPart},
                                {&anywhere, kPart}});
    result.push_back(std::move(entry));
  }
  return result;
}

Result<CpuTimes> ParseCpuTimes(std::string_view stat_text) {
  std::optional<std::vector<std::string_view>> fields;
  ForEachLine(stat_text, [&](std::string_view line) {
    if (fields) return;
    auto words = Words(line);
    if (!words.empty() && words[0] == "cpu") fields = std::move(words);
  });
  if (!fields) return std::unexpected("no cpu line");
  // user nice system idle [iowait irq softirq steal [guest guest_nice]];
  // guest time is already counted in user and nice.
  if (fields->size() < 5) return std::unexpected("malformed cpu line");
  uint64_t counters[8] = {};
  for (size_t i = 0; i < 8 && i + 1 < fields->size(); ++i) {
    const auto value = Decimal((*fields)[i + 1]);
    if (!value) return std::unexpected("malformed cpu line");
    counters[i] = *value;
  }
  constexpr size_t kIdle = 3, kIowait = 4;
  CpuTimes times;
  for (size_t i = 0; i < 8; ++i) {
    const uint64_t room = std::numeric_limits<uint64_t>::max() - times.total;
    if (counters[i] > room) return std::unexpected("malformed cpu line");
    times.total += counters[i];
    if (i != kIdle && i != kIowait) times.busy += counters[i];
  }
  return times;
}

Result<int64_t> CountOnlineProcessors(std::string_view stat_text) {
  int64_t count = 0;
  ForEachLine(stat_text, [&](std::string_view line) {
    const auto words = Words(line);
    if (words.empty() || words[0].size() <= 3 || !words[0].starts_with("cpu")) return;
    if (Decimal(words[0].substr(3))) ++count;
  });
  if (count == 0) return std::unexpected("no processor line");
  return count;
}

double BusyPercent(const CpuTimes& first, const CpuTimes& second) {
  if (second.busy <= first.busy || second.total <= first.total) return 0;
  const double busy = static_cast<double>(second.busy - first.busy);
  const double total = static_cast<double>(second.total - first.total);
  const double percent = busy / total * 100;
  return percent > 100 ? 100 : percent;
}

Result<MemoryFigures> ParseMemInfo(std::string_view text) {
  enum { kTotal, kAvailable, kFree, kBuffers, kCached, kCount };
  static constexpr std::string_view kNames[kCount] = {"MemTotal", "MemAvailable", "MemFree",
                                                      "Buffers", "Cached"};
  std::optional<uint64_t> values[kCount];
  std::optional<std::string> malformed;
  ForEachLine(text, [&](std::string_view line) {
    if (malformed) return;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    const std::string_view key = Trim(line.substr(0, colon));
    for (size_t i = 0; i < kCount; ++i) {
      if (key != kNames[i] || values[i]) continue;
      const auto words = Words(line.substr(colon + 1));
      const auto number = words.empty() ? std::nullopt : Decimal(words[0]);
      const bool kilobytes = words.size() == 2 && words[1] == "kB";
      if (!number || words.size() > 2 || (words.size() == 2 && !kilobytes) ||
          (kilobytes && *number > std::numeric_limits<uint64_t>::max() / 1024)) {
        malformed = fmt::format("malformed {} line", key);
        return;
      }
      values[i] = kilobytes ? *number * 1024 : *number;
    }
  });
  if (malformed) return std::unexpected(*malformed);
  if (!values[kTotal]) return std::unexpected("no MemTotal");
  if (*values[kTotal] == 0) return std::unexpected("MemTotal is 0");
  MemoryFigures figures{.total = *values[kTotal]};
  if (values[kAvailable]) {
    figures.available = *values[kAvailable];
    return figures;
  }
  if (!values[kFree]) return std::unexpected("no MemAvailable nor MemFree");
  // Kernels before 3.14: what is free now plus what the page cache and the
  // buffers would give back.
  for (const auto part : {kFree, kBuffers, kCached}) {
    const uint64_t add = values[part].value_or(0);
    figures.available = add > std::numeric_limits<uint64_t>::max() - figures.available
                            ? std::numeric_limits<uint64_t>::max()
                            : figures.available + add;
  }
  return figures;
}

}  // namespace quellith::host
