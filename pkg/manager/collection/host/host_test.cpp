#include "pkg/manager/collection/host/host.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "pkg/manager/collection/host/proc_files.h"

namespace quellith::host {
namespace {

namespace fs = std::filesystem;

const fs::path kTestdata = QUELLITH_HOST_TESTDATA;

// A /proc stand-in: a fresh folder that the tests fill with fixture files.
class ProcDir {
 public:
  ProcDir() {
    std::string pattern = (fs::temp_directory_path() / "quellith-host-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
  }
  ~ProcDir() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  const fs::path& root() const { return root_; }

  void Copy(const std::string& name, const std::string& fixture) const {
    fs::copy_file(kTestdata / fixture, root_ / name, fs::copy_options::overwrite_existing);
  }
  void Write(const std::string& name, const std::string& text) const {
    std::ofstream(root_ / name, std::ios::trunc) << text;
  }
  // A source whose sampler puts `second` (a fixture) in place of "stat"
  // instead of waiting.
  HostSource Source(const std::string& second = "stat-second") const {
    return {.proc_root = root_, .between_cpu_samples = [this, second] { Copy("stat", second); }};
  }

 private:
  fs::path root_;
};

TEST(GetHostInfo, ReadsEachArchitecturesProcessorEntriesAndTheMachinesFigures) {
  struct Case {
    std::string cpuinfo;
    std::string vendor;
    std::string model;
  };
  const Case cases[] = {
      {"cpuinfo-x86", "GenuineIntel", "Intel(R) Xeon(R) Gold 6230 CPU @ 2.10GHz"},
      // Arm entries carry codes only: the implementer by its maker's name,
      // the part as written.
      {"cpuinfo-arm64", "HiSilicon", "0xd01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cpuinfo);
    ProcDir proc;
    proc.Copy("cpuinfo", c.cpuinfo);
    proc.Copy("stat", "stat-first");
    proc.Copy("meminfo", "meminfo");
    auto info = GetHostInfo(proc.Source());
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->OperatingSystem, "linux");
    EXPECT_EQ(info->CPU.Architecture, "arm64");
    EXPECT_EQ(info->CPU.VendorId, c.vendor);
    EXPECT_EQ(info->CPU.ModelName, c.model);
    EXPECT_EQ(info->CPU.Cores, 2);
    // Busy (user, nice, system, irq, softirq, steal) rose by 350 of 1000
    // ticks; guest time is inside user already and idle and iowait are not busy.
    EXPECT_DOUBLE_EQ(info->CPU.Utilization, 35.0);
    EXPECT_EQ(info->Memory.Total, 16000000ull * 1024);
    EXPECT_EQ(info->Memory.Available, 12000000ull * 1024);
    EXPECT_EQ(info->Memory.Used, 4000000ull * 1024);
    EXPECT_DOUBLE_EQ(info->Memory.Utilization, 25.0);
  }
}

TEST(GetHostInfo, EqualSamplesGiveNoUsageAndAnOldKernelsMemoryIsFreePlusCaches) {
  ProcDir proc;
  proc.Copy("cpuinfo", "cpuinfo-arm64");
  proc.Copy("stat", "stat-first");
  proc.Copy("meminfo", "meminfo-without-available");
  auto info = GetHostInfo(proc.Source("stat-first"));
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->CPU.Utilization, 0.0);
  // Free 2000000 + buffers 500000 + cached 3000000 kB.
  EXPECT_EQ(info->Memory.Available, 5500000ull * 1024);
  EXPECT_EQ(info->Memory.Used, 10500000ull * 1024);
  EXPECT_DOUBLE_EQ(info->Memory.Utilization, 65.625);
}

TEST(GetHostInfo, EachStepFailsWithItsOwnTextAndStopsThere) {
  struct Case {
    std::string name;
    std::optional<std::string> cpuinfo, stat, meminfo;  // file texts; none: no file
    std::string second_stat;                            // what the sampler puts in place of "stat"
    std::string error;                                  // the root folder is written as "<root>"
  };
  std::string x86, first, second, meminfo;
  for (auto [file, text] : {std::pair{"cpuinfo-x86", &x86},
                            {"stat-first", &first},
                            {"stat-second", &second},
                            {"meminfo", &meminfo}}) {
    std::ifstream in(kTestdata / file);
    *text = std::string(std::istreambuf_iterator<char>(in), {});
  }
  const Case cases[] = {
      {"no cpuinfo", std::nullopt, first, meminfo, second,
       "get cpu info failed, open <root>/cpuinfo: No such file or directory"},
      {"empty cpuinfo", "", first, meminfo, second, "get cpu info failed, info is nil."},
      {"cpuinfo without processor entries", "Hardware\t: board\n", first, meminfo, second,
       "get cpu info failed, info is nil."},
      {"no stat", x86, std::nullopt, meminfo, second,
       "get cpu logical cores failed, open <root>/stat: No such file or directory"},
      {"stat without processor lines", x86, "cpu  1 2 3 4 5\nintr 0\n", meminfo, second,
       "get cpu logical cores failed, no processor line"},
      {"stat without the machine's line", x86, "cpu0 1 2 3 4 5\n", meminfo, second,
       "get cpu utilization failed, no cpu line"},
      {"second sample malformed", x86, first, meminfo, "cpu  1 2 x 4 5\ncpu0 1 2 3 4 5\n",
       "get cpu utilization failed, malformed cpu line"},
      {"no meminfo", x86, first, std::nullopt, second,
       "get memory info failed, open <root>/meminfo: No such file or directory"},
      {"meminfo without MemTotal", x86, first, "MemFree: 10 kB\n", second,
       "get memory info failed, no MemTotal"},
      {"meminfo with a zero total", x86, first, "MemTotal: 0 kB\nMemAvailable: 0 kB\n", second,
       "get memory info failed, MemTotal is 0"},
      {"meminfo with neither available nor free", x86, first, "MemTotal: 10 kB\n", second,
       "get memory info failed, no MemAvailable nor MemFree"},
      {"meminfo with a malformed line", x86, first, "MemTotal: lots kB\n", second,
       "get memory info failed, malformed MemTotal line"},
      {"meminfo beyond 64 bits", x86, first, "MemTotal: 18014398509481984 kB\n", second,
       "get memory info failed, malformed MemTotal line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcDir proc;
    if (c.cpuinfo) proc.Write("cpuinfo", *c.cpuinfo);
    if (c.stat) proc.Write("stat", *c.stat);
    if (c.meminfo) proc.Write("meminfo", *c.meminfo);
    HostSource source{.proc_root = proc.root(),
                      .between_cpu_samples = [&] { proc.Write("stat", c.second_stat); }};
    auto info = GetHostInfo(source);
    ASSERT_FALSE(info);
    std::string expected = c.error;
    if (auto at = expected.find("<root>"); at != std::string::npos) {
      expected.replace(at, 6, proc.root().string());
    }
    EXPECT_EQ(info.error(), expected);
  }
}

TEST(GetHostInfo, ReadsThisMachinesOwnProcFiles) {
  // The kernel's real formats; no pause between the samples.
  auto info = GetHostInfo({.proc_root = "/proc", .between_cpu_samples = [] {}});
  ASSERT_TRUE(info) << info.error();
  EXPECT_GT(info->CPU.Cores, 0);
  EXPECT_GE(info->CPU.Utilization, 0.0);
  EXPECT_LE(info->CPU.Utilization, 100.0);
  EXPECT_GT(info->Memory.Total, 0u);
  EXPECT_LE(info->Memory.Available, info->Memory.Total);
  EXPECT_EQ(info->Memory.Used, info->Memory.Total - info->Memory.Available);
}

TEST(ParseCpuInfo, ArmIdentityFallsBackThroughWhatTheKernelWrote) {
  struct Case {
    std::string name;
    std::string text;
    size_t entries;
    std::string vendor, model;
  };
  const Case cases[] = {
      {"well-known implementer", "processor : 0\nCPU implementer : 0x41\nCPU part : 0xd0c\n", 1,
       "ARM", "0xd0c"},
      {"implementer in capitals", "processor : 0\nCPU implementer : 0X51\nCPU part : 0x800\n", 1,
       "Qualcomm", "0x800"},
      {"unknown implementer kept as its code",
       "processor : 0\nCPU implementer : 0x99\nCPU part : 0x001\n", 1, "0x99", "0x001"},
      // Early arm64 kernels: one block, the model in a "Processor" header
      // and the codes after the last "processor" line.
      {"one block of an early kernel",
       "Processor : AArch64 Processor rev 4 (aarch64)\nprocessor : 0\nprocessor : 1\n"
       "Features : fp asimd\nCPU implementer : 0x41\nCPU part : 0xd03\n",
       2, "ARM", "AArch64 Processor rev 4 (aarch64)"},
      {"an entry with nothing to name it", "processor : 0\nBogoMIPS : 50.00\n", 1, "", ""},
      {"lines without a colon are skipped", "garbage\nprocessor : 0\nvendor_id : V\n\x01\n", 1, "V",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto entries = ParseCpuInfo(c.text);
    ASSERT_EQ(entries.size(), c.entries);
    EXPECT_EQ(entries[0].vendor_id, c.vendor);
    EXPECT_EQ(entries[0].model_name, c.model);
  }
}

TEST(BusyPercent, CountersThatStandStillOrGoBackGiveNothing) {
  EXPECT_EQ(BusyPercent({.busy = 10, .total = 100}, {.busy = 10, .total = 200}), 0);
  EXPECT_EQ(BusyPercent({.busy = 10, .total = 100}, {.busy = 5, .total = 200}), 0);
  EXPECT_EQ(BusyPercent({.busy = 10, .total = 100}, {.busy = 20, .total = 100}), 0);
  EXPECT_DOUBLE_EQ(BusyPercent({.busy = 10, .total = 100}, {.busy = 110, .total = 200}), 100);
}

}  // namespace
}  // namespace quellith::host
