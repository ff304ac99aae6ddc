// The collector against our stand-in libdraxa.so, loaded by name through the
// test's run path and configured through its file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "pkg/manager/collection/draxa/draxa.h"
#include "pkg/manager/collection/draxa/testing/standin.h"
#include "util/log/log_capture.h"

extern char** environ;

namespace quellith::draxa {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

// The lines of one complete device at `index`, its texts numbered by the
// index, with `extra` lines added after (which override).
std::string Device(int index, const std::string& extra = "") {
  const std::string d = "device " + std::to_string(index) + " ";
  const std::string n = std::to_string(index);
  return d + "vendor Vendor" + n + "\n" + d + "model Model" + n + "\n" + d + "uuid uuid-" + n +
         "\n" + d + "status 1\n" + d + "type 1\n" + d + "memory 16 8 8\n" + d +
         "utilization 12 6\n" + d + "sharing 0\n" + d + "platform-name Name" + n + "\n" + d +
         "platform-vendor PVendor" + n + "\n" + d + "platform-driver-version 2.1." + n + "\n" + d +
         "platform-version 1." + n + "\n" + d + "platform-extensions ext" + n + "\n" + d +
         "platform-toolkits-path /opt/tk" + n + "\n" + d + "platform-compiler-path /opt/cc" + n +
         "\n" + extra;
}

std::vector<std::string> Uuids(const DraxaInfo& info) {
  std::vector<std::string> uuids;
  for (const DeviceInfo& device : info.Devices) uuids.push_back(device.Uuid);
  return uuids;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

constexpr const char* kLogged = "Draxa collect device error, ";

struct Case {
  std::string name;
  std::string config;
  std::optional<std::string> error;  // Collect fails with exactly this
  bool none = false;                 // no record and no error
  int32_t count = 0;
  std::vector<std::string> uuids;  // the devices listed
  bool support = false;
  std::vector<std::string> logged;         // the device errors logged, in order
  std::vector<std::string> call_run = {};  // calls made one after the other
  std::function<void(const DraxaInfo&)> check = {};
};

TEST(DraxaCollector, CollectsWhatTheLibraryReports) {
  const std::string wrapped = "Device vendor: Vendor1, Device Model: Model1, ";
  const Case cases[] = {
      {.name = "no devices", .config = "count 0\n" + Device(0), .none = true},
      {.name = "open fails",
       .config = "fail draxaInitDevs 7\ndescribe 7 driver not loaded\n",
       .error = "draxa init error=driver not loaded\n"},
      {.name = "open fails without a description",
       .config = "fail draxaInitDevs 9\n",
       .error = "draxa init error=\n"},
      {.name = "second of three fails its uuid",
       .config = "count 3\ndescribe 5 uuid unreadable\nfail draxaGetDeviceUUID 1 5\n" + Device(0) +
                 Device(1) + Device(2),
       .count = 3,
       .uuids = {"uuid-0", "uuid-2"},
       .logged = {wrapped + "get Device uuid error=uuid unreadable\n"},
       .call_run = {"draxaGetDeviceUUID 1", "draxaErrString 5", "draxaGetDeviceVendor 2"}},
      {.name = "vendor, model and sharing failures are bare",
       .config = "count 3\ndescribe 5 no answer\nfail draxaGetDeviceVendor 0 5\n"
                 "fail draxaGetDeviceModel 1 5\nfail draxaSupportDuzedQuellith 2 5\n" +
                 Device(0) + Device(1) + Device(2, "device 2 sharing 1\n"),
       .count = 3,
       .logged = {"get Device vendor error=no answer\n", "get Device name error=no answer\n",
                  "draxa call draxaSupportDuzedQuellith func error=no answer\n"}},
      {.name = "status, type, memory and utilization failures carry vendor and model",
       .config = "count 4\ndescribe 5 no answer\nfail draxaGetDeviceStat 0 5\n"
                 "fail draxaGetDeviceType 1 5\nfail draxaGetDeviceMemInfo 2 5\n"
                 "fail draxaGetDeviceUtilization 3 5\n" +
                 Device(0) + Device(1) + Device(2) + Device(3),
       .count = 4,
       .logged = {"Device vendor: Vendor0, Device Model: Model0, get device status error=no "
                  "answer\n",
                  wrapped + "get Device type error=no answer\n",
                  "Device vendor: Vendor2, Device Model: Model2, get Device memory info "
                  "error=no answer\n",
                  "Device vendor: Vendor3, Device Model: Model3, get Device utilization "
                  "error=no answer\n"}},
      {.name = "optional platform reads leave their fields empty",
       .config = "count 1\ndescribe 5 no answer\nfail draxaGetPlatformVersion * 5\n"
                 "fail draxaGetPlatformExtensions * 5\nfail draxaGetPlatformToolkitsPath * 5\n"
                 "fail draxaGetPlatformCompilerPath * 5\n" +
                 Device(0),
       .count = 1,
       .uuids = {"uuid-0"},
       .call_run = {"draxaGetPlatformVersion 0", "draxaErrString 5", "draxaGetPlatformExtensions 0",
                    "draxaErrString 5", "draxaGetPlatformToolkitsPath 0", "draxaErrString 5",
                    "draxaGetPlatformCompilerPath 0", "draxaErrString 5",
                    "draxaSupportDuzedQuellith 0", "draxaFiniDevs"},
       .check =
           [](const DraxaInfo& info) {
             EXPECT_EQ(
                 info.Devices[0].Platform,
                 (PlatformInfo{.Name = "Name0", .Vendor = "PVendor0", .DriverVersion = "2.1.0"}));
           }},
      {.name = "required platform reads leave the device out",
       .config = "count 4\ndescribe 5 no answer\nfail draxaGetPlatformName 0 5\n"
                 "fail draxaGetPlatformVendor 1 5\nfail draxaGetPlatformDriverVersion 2 5\n" +
                 Device(0) + Device(1) + Device(2) + Device(3),
       .count = 4,
       .uuids = {"uuid-3"},
       .logged = {"Device vendor: Vendor0, Device Model: Model0, get Platform name error=no "
                  "answer\n",
                  wrapped + "get Platform vendor error=no answer\n",
                  "Device vendor: Vendor2, Device Model: Model2, get Platform driver version "
                  "error=no answer\n"}},
      {.name = "memory used or free above total",
       .config = "count 4\n" + Device(0, "device 0 memory 16 20 0\n") +
                 Device(1, "device 1 memory 16 16 0\n") + Device(2, "device 2 memory 16 10 10\n") +
                 Device(3, "device 3 memory 16 0 17\n"),
       .count = 4,
       .uuids = {"uuid-1", "uuid-2"},
       .logged = {"Device vendor: Vendor0, Device Model: Model0, invalid memory values: "
                  "total=16, used=20, free=0",
                  "Device vendor: Vendor3, Device Model: Model3, invalid memory values: "
                  "total=16, used=0, free=17"}},
      {.name = "sharing flags 0, 2 and 1",
       .config = "count 3\n" + Device(0) + Device(1, "device 1 sharing 2\n") +
                 Device(2, "device 2 sharing 1\n"),
       .count = 3,
       .uuids = {"uuid-0", "uuid-1", "uuid-2"},
       .support = true},
      {.name = "sharing flags 0 and 2 alone",
       .config = "count 2\n" + Device(0) + Device(1, "device 1 sharing 2\n"),
       .count = 2,
       .uuids = {"uuid-0", "uuid-1"}},
      {.name = "a left-out device's sharing does not count",
       .config = "count 2\n" + Device(0) + Device(1, "device 1 sharing 1\ndevice 1 type 9\n"),
       .count = 2,
       .uuids = {"uuid-0"},
       .logged = {wrapped + "unknown Device type=9"}},
      {.name = "type numbers 3 and 5",
       .config = "count 3\n" + Device(0, "device 0 type 3\n") + Device(1, "device 1 type 5\n") +
                 Device(2, "device 2 type 0\n"),
       .count = 3,
       .uuids = {"uuid-0", "uuid-2"},
       .logged = {wrapped + "unknown Device type=5"},
       .check =
           [](const DraxaInfo& info) {
             EXPECT_EQ(info.Devices[0].Type, "ACCELERATOR");
             EXPECT_EQ(info.Devices[1].Type, "CPU");
           }},
      {.name = "a count of -1 reads nothing", .config = "count -1\n" + Device(0), .count = -1},
      {.name = "a count beyond the devices the library knows",
       .config = "count 2\n" + Device(0),
       .count = 2,
       .uuids = {"uuid-0"},
       .logged = {"get Device vendor error=no such device\n"}},
  };

  testing::StandIn standin;
  const DraxaCollector collector;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standin.Configure(c.config);
    log::LogCapture logs;
    auto collected = collector.Collect();
    const std::string text = logs.Text();
    EXPECT_EQ(Count(text, kLogged), c.logged.size()) << text;
    size_t from = 0;
    for (const std::string& line : c.logged) {
      const size_t at = text.find(kLogged + line, from);
      EXPECT_NE(at, std::string::npos) << "missing, or out of order: " << line << "\n" << text;
      if (at != std::string::npos) from = at;
    }
    const std::vector<std::string> calls = standin.Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "draxaFiniDevs"), 1);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "draxaFiniDevs");
    if (!c.call_run.empty()) {
      EXPECT_NE(std::search(calls.begin(), calls.end(), c.call_run.begin(), c.call_run.end()),
                calls.end())
          << ::testing::PrintToString(calls);
    }

    if (c.error) {
      ASSERT_FALSE(collected.has_value());
      EXPECT_EQ(collected.error(), *c.error);
      EXPECT_THAT(calls, ElementsAre("draxaInitDevs", ::testing::StartsWith("draxaErrString "),
                                     "draxaFiniDevs"));
      continue;
    }
    ASSERT_TRUE(collected.has_value()) << collected.error();
    if (c.none) {
      EXPECT_FALSE(collected->has_value());
      EXPECT_THAT(calls, ElementsAre("draxaInitDevs", "draxaFiniDevs"));
      continue;
    }
    ASSERT_TRUE(collected->has_value());
    const DraxaInfo& info = **collected;
    EXPECT_EQ(info.DeviceCount, c.count);
    EXPECT_EQ(Uuids(info), c.uuids);
    EXPECT_EQ(info.SupportDuzed, c.support);
    if (c.check) c.check(info);
  }
}

TEST(DraxaCollector, ReadsAtMostTheDeviceLimitAndLogsARepeatedFailureOnce) {
  testing::StandIn standin;
  standin.Configure("count 2147483647\n" + Device(0) + Device(1) + Device(kMaxDevices - 1));
  log::LogCapture logs;
  auto collected = DraxaCollector{}.Collect();
  ASSERT_TRUE(collected.has_value() && collected->has_value()) << collected.error();
  const DraxaInfo& info = **collected;
  EXPECT_EQ(info.DeviceCount, 2147483647);
  EXPECT_EQ(Uuids(info), (std::vector<std::string>{"uuid-0", "uuid-1",
                                                   "uuid-" + std::to_string(kMaxDevices - 1)}));

  const std::vector<std::string> calls = standin.Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "draxaGetDeviceVendor 1023"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "draxaGetDeviceVendor 1024"), 0);
  EXPECT_EQ(std::count_if(
                calls.begin(), calls.end(),
                [](const std::string& call) { return call.starts_with("draxaGetDeviceVendor "); }),
            kMaxDevices);
  EXPECT_EQ(calls.back(), "draxaFiniDevs");

  const std::string text = logs.Text();
  EXPECT_EQ(Count(text, "no such device"), 1u) << text.substr(0, 2000);
  EXPECT_THAT(text, HasSubstr("Draxa collect device error on 1021 devices, get Device vendor "
                              "error=no such device\n"));
  EXPECT_EQ(Count(text, "Draxa reports 2147483647 devices"), 1u);
}

TEST(DraxaCollector, StopsWhenTheDeadlineHasPassed) {
  testing::StandIn standin;
  standin.Configure("count 2\n" + Device(0) + Device(1));
  auto collected = DraxaCollector{}.Collect(std::chrono::steady_clock::now());
  ASSERT_FALSE(collected.has_value());
  EXPECT_EQ(collected.error(), kCollectDeadlinePassed);
  // Opened and closed, and no device read.
  EXPECT_THAT(standin.Calls(), ElementsAre("draxaInitDevs", "draxaFiniDevs"));

  // A deadline still ahead reads everything.
  auto later = DraxaCollector{}.Collect(std::chrono::steady_clock::now() + std::chrono::hours(1));
  ASSERT_TRUE(later.has_value() && later->has_value());
  EXPECT_EQ((*later)->Devices.size(), 2u);
}

TEST(DraxaCollector, CallsInTheFixedOrderAndLogsAtVerbosityFive) {
  testing::StandIn standin;
  standin.Configure("count 1\n" + Device(0));
  log::LogCapture logs(5);
  auto collected = DraxaCollector{}.Collect();
  ASSERT_TRUE(collected.has_value() && collected->has_value());
  EXPECT_THAT(
      standin.Calls(),
      ElementsAre("draxaInitDevs", "draxaGetDeviceVendor 0", "draxaGetDeviceModel 0",
                  "draxaGetDeviceStat 0", "draxaGetDeviceType 0", "draxaGetDeviceMemInfo 0",
                  "draxaGetDeviceUtilization 0", "draxaGetDeviceUUID 0", "draxaGetPlatformName 0",
                  "draxaGetPlatformVendor 0", "draxaGetPlatformDriverVersion 0",
                  "draxaGetPlatformVersion 0", "draxaGetPlatformExtensions 0",
                  "draxaGetPlatformToolkitsPath 0", "draxaGetPlatformCompilerPath 0",
                  "draxaSupportDuzedQuellith 0", "draxaFiniDevs"));
  const std::string text = logs.Text();
  for (const char* line :
       {"Number of Devices: 1", "--------------- device info -----------------\n",
        "Device vendor: Vendor0\n", "Device name: Model0\n", "Device type: GPU\n",
        "Device gpu utilization: 12 %\n", "Device memory utilization: 6 %\n",
        "Device uuid: uuid-0\n", "************** platform info ********************",
        "Platform name: Name0\n", "Platform vendor: PVendor0\n", "Platform driver version: 2.1.0\n",
        "Platform version: 1.0\n", "Platform extensions: ext0\n",
        "Platform toolkits path: /opt/tk0\n", "Platform compiler path: /opt/cc0\n"}) {
    EXPECT_THAT(text, HasSubstr(line));
  }

  // Below verbosity 5 a complete collection logs nothing.
  log::LogCapture quiet(0);
  ASSERT_TRUE(DraxaCollector{}.Collect().has_value());
  EXPECT_EQ(quiet.Text(), "");
}

TEST(DraxaCollector, TakesTextsUpToTheBufferEdge) {
  testing::StandIn standin;
  const std::string full(256, 'u');
  const std::string long_version = std::string(256, 'v') + "tail";
  standin.Configure(
      "count 2\n" +
      Device(0, "device 0 uuid " + full + "\ndevice 0 platform-version " + long_version + "\n") +
      Device(1, "device 1 uuid " + full + "beyond\n"));
  auto collected = DraxaCollector{}.Collect();
  ASSERT_TRUE(collected.has_value() && collected->has_value());
  const DraxaInfo& info = **collected;
  ASSERT_EQ(info.Devices.size(), 2u);
  EXPECT_EQ(info.Devices[0].Uuid, full);  // 256 bytes without a zero byte
  EXPECT_EQ(info.Devices[0].Platform.Version, std::string(256, 'v'));
  EXPECT_EQ(info.Devices[1].Uuid, full);  // the library cut it at the length it was told
  EXPECT_EQ(info.Devices[0].Vendor, "Vendor0");
}

TEST(DraxaCollector, WritesTheJsonFormOfAResult) {
  testing::StandIn standin;
  standin.Configure("count 3\n" +
                    Device(0,
                           "device 0 sharing 1\ndevice 0 type 2\ndevice 0 model <M&0>\n"
                           "device 0 platform-extensions\ndevice 0 utilization 0 0\n"
                           "device 0 status 0\n") +
                    Device(1, "device 1 type 7\n") +
                    Device(2,
                           "device 2 platform-name\ndevice 2 platform-vendor\n"
                           "device 2 platform-driver-version\ndevice 2 platform-version\n"
                           "device 2 platform-toolkits-path\n"
                           "device 2 platform-compiler-path\ndevice 2 memory 0 0 0\n"));
  auto collected = DraxaCollector{}.Collect();
  ASSERT_TRUE(collected.has_value() && collected->has_value());
  EXPECT_EQ((*collected)->String(),
            R"({"deviceCount":3,"Devices":[)"
            R"({"uuid":"uuid-0","vendor":"Vendor0","model":"\u003cM\u00260\u003e","type":"NPU",)"
            R"("memoryTotal":16,"memoryUsed":8,"memoryFree":8,)"
            R"("platform":{"name":"Name0","vendor":"PVendor0","version":"1.0",)"
            R"("toolkitsPath":"/opt/tk0","compilerPath":"/opt/cc0","driverVersion":"2.1.0"}},)"
            R"({"uuid":"uuid-2","vendor":"Vendor2","model":"Model2","type":"GPU",)"
            R"("coreUtil":12,"memUtil":6,"status":1,"platform":{"extensions":"ext2"}}],)"
            R"("supportDuzed":true})");
  EXPECT_EQ(DraxaInfo{}.String(), "{}");
}

TEST(DraxaCollector, OneCollectionAtATime) {
  testing::StandIn standin;
  constexpr int kThreads = 8;
  constexpr int kDevices = 4;
  constexpr size_t kCallsEach = 2 + kDevices * 15;
  std::string config = "count " + std::to_string(kDevices) + "\n";
  for (int i = 0; i < kDevices; ++i) config += Device(i);
  standin.Configure(config);
  std::latch start(kThreads);
  std::atomic<int> complete = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      auto collected = DraxaCollector{}.Collect();
      if (collected.has_value() && collected->has_value() &&
          (*collected)->Devices.size() == kDevices) {
        ++complete;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(complete, kThreads);
  // Every opening is followed by its own device calls and its closing.
  const std::vector<std::string> calls = standin.Calls();
  ASSERT_EQ(calls.size(), kThreads * kCallsEach);
  for (size_t i = 0; i < calls.size(); i += kCallsEach) {
    EXPECT_EQ(calls[i], "draxaInitDevs");
    EXPECT_EQ(calls[i + kCallsEach - 1], "draxaFiniDevs");
  }
}

// Runs the load probe with only `folder` on the loader's search path and
// gives what it printed.
std::string RunProbe(const std::string& folder, const std::string& config) {
  std::vector<std::string> env_text = {"LD_LIBRARY_PATH=" + folder,
                                       std::string(testing::kStandInFileVariable) + "=" + config};
  std::vector<char*> env;
  for (std::string& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::string probe = QUELLITH_DRAXA_LOAD_PROBE;
  std::string library = QUELLITH_DRAXA_STANDIN;
  std::string target = folder;
  char* argv[] = {probe.data(), library.data(), target.data(), nullptr};

  int out[2];
  if (::pipe(out) != 0) return "pipe failed";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, probe.c_str(), &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(out[0]);
  if (spawned != 0) return "spawn failed";
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) text += "probe failed";
  return text;
}

TEST(DraxaCollector, LibraryThatCannotBeLoadedIsAnOpenFailureAndALaterCollectionLoadsIt) {
  testing::StandIn standin;
  standin.Configure("count 2\n" + Device(0) + Device(1));
  const std::string folder = standin.Folder() + "/lib";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);

  // No library on the loader's path.
  EXPECT_EQ(RunProbe(folder, standin.ConfigPath()),
            "error: draxa init error=libdraxa.so: cannot open shared object file: No such file "
            "or directory\n"
            "count: 2\n");
  // Only the second collection reached the library.
  std::vector<std::string> calls = standin.Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "draxaInitDevs"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "draxaFiniDevs"), 1);

  // A library without every function of the interface.
  standin.Configure("count 2\n" + Device(0) + Device(1));
  ASSERT_TRUE(std::filesystem::copy_file(QUELLITH_DRAXA_INCOMPLETE, folder + "/libdraxa.so",
                                         std::filesystem::copy_options::overwrite_existing));
  EXPECT_EQ(RunProbe(folder, standin.ConfigPath()),
            "error: draxa init error=" + folder +
                "/libdraxa.so: undefined symbol: draxaFiniDevs\n"
                "count: 2\n");
  calls = standin.Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "draxaInitDevs"), 1);
}

}  // namespace
}  // namespace quellith::draxa
