// The host collector: the machine's CPU identity, core count and usage, and
// its memory, read from the kernel's /proc files.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "util/result/result.h"

namespace quellith::host {

struct CPUInfo {
  std::string Architecture;  // always "arm64", the machines' one architecture
  std::string VendorId;      // of the first processor entry (see cpuinfo.h)
  std::string ModelName;     // of the first processor entry (see cpuinfo.h)
  int64_t Cores = 0;         // online logical processors
  double Utilization = 0;    // busy share of the whole machine over the sample, percent
};

struct MemoryInfo {
  uint64_t Total = 0;      // bytes
  uint64_t Available = 0;  // bytes
  uint64_t Used = 0;       // bytes: total minus available
  double Utilization = 0;  // used in percent of the total
};

struct HostInfo {
  std::string OperatingSystem;  // always "linux"
  CPUInfo CPU;
  MemoryInfo Memory;
};

// How long the CPU usage is sampled.
inline constexpr std::chrono::seconds kCpuSampleInterval{1};

// Where the facts come from. The defaults are the machine's own: tests give a
// folder of fixture files and a sampler that swaps the second /proc/stat
// sample in place of waiting.
struct HostSource {
  // Holds the files "cpuinfo", "stat" and "meminfo".
  std::filesystem::path proc_root = "/proc";
  // Runs between the two readings of "stat"; the default sleeps
  // kCpuSampleInterval.
  std::function<void()> between_cpu_samples;
};

// Collects the host facts, in this order, each failure returned at once:
//   1. the processor entries of "cpuinfo": "get cpu info failed, <cause>",
//      none at all: "get cpu info failed, info is nil.";
//   2. the online processors ("cpuN" lines of "stat"):
//      "get cpu logical cores failed, <cause>";
//   3. the usage of the whole machine between two readings of the "cpu" line
//      of "stat" (blocks for kCpuSampleInterval by default):
//      "get cpu utilization failed, <cause>";
//   4. the memory totals of "meminfo": "get memory info failed, <cause>".
// Never throws.
Result<HostInfo> GetHostInfo(const HostSource& source = {});

}  // namespace quellith::host
