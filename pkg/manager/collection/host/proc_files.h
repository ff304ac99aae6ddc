// Readers of the three /proc files behind the host facts. Each takes the
// file's text, so that they can be checked on any bytes; failures name what
// was missing or malformed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/result/result.h"

namespace quellith::host {

// The whole text of a /proc file (read to its end, at most 64 MiB). Fails
// with "open <path>: <system error>" or "read <path>: <system error>".
Result<std::string> ReadProcFile(const std::filesystem::path& path);

// One processor entry of "cpuinfo" (a block of "key : value" lines that
// holds a "processor" key), reduced to its identity.
struct ProcessorEntry {
  std::string vendor_id;
  std::string model_name;
};

// The processor entries in file order; blocks without a "processor" key
// (the board lines some Arm kernels append) are not entries. An entry's
// identity is its "vendor_id" and "model name" where the kernel gives them
// (x86). Arm kernels give neither: the vendor is then the "CPU implementer"
// code, shown as its maker's name when the code is a well-known one
// ("0x41" is "ARM"), and the model the "CPU part" code as written ("0xd0c");
// older Arm kernels' "Processor" line serves as the model name.
std::vector<ProcessorEntry> ParseCpuInfo(std::string_view text);

// The maker's name of an Arm "CPU implementer" code, or the code itself
// when it is not a well-known one.
std::string ArmImplementerName(std::string_view code);

// The CPU time counters of one line of "stat", in clock ticks.
struct CpuTimes {
  uint64_t busy = 0;   // user, nice, system, irq, softirq, steal
  uint64_t total = 0;  // busy plus idle and iowait
};

// The counters of the "cpu" line (the whole machine). Fails with
// "no cpu line" or "malformed cpu line".
Result<CpuTimes> ParseCpuTimes(std::string_view stat_text);

// The number of "cpuN" lines of "stat": the online processors. Fails with
// "no processor line" when there is none.
Result<int64_t> CountOnlineProcessors(std::string_view stat_text);

// The busy share between two readings, in percent from 0 to 100; counters
// that did not move (or went back) give 0.
double BusyPercent(const CpuTimes& first, const CpuTimes& second);

// The memory figures of "meminfo", in bytes. Available is "MemAvailable",
// or, from a kernel older than 3.14 without it, "MemFree" plus "Buffers"
// plus "Cached". Fails with "no MemTotal", "MemTotal is 0", "no MemAvailable
// nor MemFree" or "malformed <key> line".
struct MemoryFigures {
  uint64_t total = 0;
  uint64_t available = 0;
};
Result<MemoryFigures> ParseMemInfo(std::string_view text);

}  // namespace quellith::host
