#include "pkg/manager/collection/host/host.h"

#include <exception>

#include <fmt/format.h>

#include "pkg/manager/collection/host/proc_files.h"
#include "util/stop/stop.h"

namespace quellith::host {

namespace {

Result<CpuTimes> ReadCpuTimes(const std::filesystem::path& stat) {
  auto text = ReadProcFile(stat);
  if (!text) return ErrorOf(text);
  return ParseCpuTimes(*text);
}

// The busy share between two readings of "stat", the source's sampler
// (or kCpuSampleInterval) apart.
Result<double> SampleUtilization(const HostSource& source) {
  const auto stat = source.proc_root / "stat";
  auto first = ReadCpuTimes(stat);
  if (!first) return ErrorOf(first);
  if (source.between_cpu_samples) {
    source.between_cpu_samples();
  } else {
    // A stop cuts the sample short: the cycle that asked for it is ending.
    stop::SleepUnlessStopping(kCpuSampleInterval);
  }
  auto second = ReadCpuTimes(stat);
  if (!second) return ErrorOf(second);
  return BusyPercent(*first, *second);
}

Result<CPUInfo> CollectCpu(const HostSource& source) {
  auto cpuinfo = ReadProcFile(source.proc_root / "cpuinfo");
  if (!cpuinfo) return std::unexpected(fmt::format("get cpu info failed, {}", cpuinfo.error()));
  const auto entries = ParseCpuInfo(*cpuinfo);
  if (entries.empty()) return std::unexpected("get cpu info failed, info is nil.");

  auto stat = ReadProcFile(source.proc_root / "stat");
  auto cores = stat ? CountOnlineProcessors(*stat) : ErrorOf(stat);
  if (!cores) {
    return std::unexpected(fmt::format("get cpu logical cores failed, {}", cores.error()));
  }

  auto utilization = SampleUtilization(source);
  if (!utilization) {
    return std::unexpected(fmt::format("get cpu utilization failed, {}", utilization.error()));
  }
  return CPUInfo{.Architecture = "arm64",
                 .VendorId = entries.front().vendor_id,
                 .ModelName = entries.front().model_name,
                 .Cores = *cores,
                 .Utilization = *utilization};
}

Result<MemoryInfo> CollectMemory(const HostSource& source) {
  auto text = ReadProcFile(source.proc_root / "meminfo");
  auto figures = text ? ParseMemInfo(*text) : ErrorOf(text);
  if (!figures) return std::unexpected(fmt::format("get memory info failed, {}", figures.error()));
  MemoryInfo memory{.Total = figures->total, .Available = figures->available};
  memory.Used = memory.Available < memory.Total ? memory.Total - memory.Available : 0;
  memory.Utilization = static_cast<double>(memory.Used) / static_cast<double>(memory.Total) * 100;
  return memory;
}

}  // namespace

Result<HostInfo> GetHostInfo(const HostSource& source) {
  try {
    auto cpu = CollectCpu(source);
    if (!cpu) return ErrorOf(cpu);
    auto memory = CollectMemory(source);
    if (!memory) return ErrorOf(memory);
    return HostInfo{.OperatingSystem = "linux", .CPU = std::move(*cpu), .Memory = *memory};
  } catch (const std::exception& e) {
    // Only running out of memory (or the sampler of a test) can throw here.
    return std::unexpected(fmt::format("get host info failed, {}", e.what()));
  }
}

}  // namespace quellith::host
