#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/api/v1/converters.h"
#include "pkg/api/v1/settings.h"
#include "pkg/manager/local_test_bed.h"
#include "util/log/log_capture.h"

namespace quellith::manager {
namespace {

using testing::Bed;
using testing::Gpu;
using ::testing::HasSubstr;
using testing::kGi;
using testing::TextData;

v1::ResourceSetsInt Ints(const std::optional<std::string>& text) {
  EXPECT_TRUE(text.has_value());
  auto sets = v1::ConvertString2Resource(text.value_or("{}"));
  EXPECT_TRUE(sets.has_value()) << sets.error();
  auto ints = v1::ConvertResourceSet2Int(*sets);
  EXPECT_TRUE(ints.has_value());
  return ints->value_or(v1::ResourceSetsInt{});
}

std::string Task(const std::string& name, const std::string& requests,
                 const std::string& state = "Running", const std::string& extra = "") {
  return R"({"name":")" + name + R"(","state":")" + state + R"(","requests":)" +
         v1::ToJson(requests) + extra + "}";
}

TEST(CollectNodeResources, FiguresFromDevicesHostAndRunningTasks) {
  const std::string gpu_task =
      R"({"cpu":"1","memory":"2Gi","devices":[{"type":"gpu","factory":"acme","core":"1","deviceMemory":"8Gi"}]})";
  struct Case {
    const char* name;
    std::string tasks;  // JSON list, or "" for no data
    v1::ResourceSetsInt available;
    bool logs_unreadable = false;
  };
  const v1::DeviceInt full{2000, int64_t(32 * kGi)};
  const std::vector<Case> cases = {
      {"no task", "", {4000, int64_t(16 * kGi), 0, {{"gpu/acme", full}}}},
      {"a running task holds its share",
       "[" + Task("t1", gpu_task) + "]",
       {3000, int64_t(14 * kGi), 0, {{"gpu/acme", {1000, int64_t(24 * kGi)}}}}},
      {"more than the node has leaves 0",
       "[" + Task("t1", R"({"cpu":"3","memory":"10Gi"})") + "," +
           Task("t2", R"({"cpu":"3","memory":"10Gi"})") + "]",
       {0, 0, 0, {{"gpu/acme", full}}}},
      {"deleted, not running and unreadable tasks are skipped",
       "[" + Task("gone", gpu_task, "Running", R"(,"DeletedAt":"2026-01-01T00:00:00Z")") + "," +
           Task("done", gpu_task, "Succeeded") + "," + Task("bad", "{not json") + "," +
           Task("empty", "") + "]",
       {4000, int64_t(16 * kGi), 0, {{"gpu/acme", full}}},
       true},
      {"negative requests are as malformed as unreadable ones",
       "[" + Task("bad", R"({"cpu":"-2","memory":"-1Gi"})") + "," +
           Task("bad",
                R"({"devices":[{"type":"gpu","factory":"acme","core":"-1","deviceMemory":"1Gi"}]})") +
           "," + Task("t1", R"({"cpu":"1"})") + "]",
       {3000, int64_t(16 * kGi), 0, {{"gpu/acme", full}}},
       true},
      {"a device class the node lacks is ignored",
       "[" + Task("npu", R"({"devices":[{"type":"npu","factory":"other","core":"1"}]})") + "]",
       {4000, int64_t(16 * kGi), 0, {{"gpu/acme", full}}}},
      {"1G of memory is 10^9 bytes",
       "[" + Task("g", R"({"memory":"1G"})") + "]",
       {4000, int64_t(16 * kGi) - 1000000000, 0, {{"gpu/acme", full}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bed bed;
    bed.standin.Configure("count 2\n" + Gpu(0, "u0", std::to_string(16 * kGi)) +
                          Gpu(1, "u1", std::to_string(16 * kGi)));
    if (!c.tasks.empty())
      bed.api.Reply(std::string(testing::kResources) + "tasks", 200, TextData(c.tasks));
    log::LogCapture logs;
    Collection got = bed.Collect();
    ASSERT_FALSE(got.error) << *got.error;
    ASSERT_TRUE(got.node);
    EXPECT_EQ(Ints(got.node->Capacity),
              (v1::ResourceSetsInt{4000, int64_t(16 * kGi), 0, {{"gpu/acme", full}}}));
    EXPECT_EQ(Ints(got.node->Available), c.available);
    EXPECT_EQ(logs.Text().find("task=bad convert format failed") != std::string::npos,
              c.logs_unreadable);
    auto tasks = bed.To("tasks");
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].authorization, "Bearer tok");
    EXPECT_EQ(tasks[0].params.find("host_ip")->second, testing::kNodeIp);
    EXPECT_EQ(tasks[0].params.find("state")->second, "Running");
    EXPECT_EQ(tasks[0].params.find("sync")->second, "true");
  }
}

TEST(CollectNodeResources, RowLabelsDevicesAndModels) {
  Bed bed;
  bed.cpu_reserve = 500;
  bed.mem_reserve = int64_t(kGi);
  bed.host_name_fails = true;
  bed.standin.Configure("count 2\n" + Gpu(0, "u0", std::to_string(16 * kGi), "0 0", " X100 ") +
                        Gpu(1, "u1", std::to_string(16 * kGi), "35 20"));
  bed.models->SetReply(
      {.body = R"([{"name":"llama 3","state":"READY"},{"name":"b","state":"LOADING"}])"});
  log::LogCapture logs;
  Collection got = bed.Collect();
  ASSERT_FALSE(got.error) << *got.error;
  ASSERT_TRUE(got.node);
  const std::string d = v1::LabelDomain();
  auto labels = v1::ConvertString2Labels(got.node->Labels.value_or(""));
  ASSERT_TRUE(labels);
  const v1::Labels want = {
      {d + "/node-ip", "127.0.0.1"},
      {d + "/node-type", "server"},
      {d + "/host-name", ""},
      {"host." + d + "/os", "linux"},
      {"cpu." + d + "/arch", "arm64"},
      {"cpu." + d + "/vendor-id", "VendorX"},
      {"cpu." + d + "/model-name", "Model Y"},
      {"ai-framework." + d + "/models", R"(["llama 3"])"},
      {"gpu." + d + "/acme", ""},
      {"gpu." + d + "/acme.x100", ""},
      {"gpu." + d + "/acme.driver-version", "535.1"},
      {"gpu." + d + "/acme.runtime", "cuda"},
      {"gpu." + d + "/acme.runtime-version", "v12.1"},
  };
  EXPECT_EQ(*labels, want);
  EXPECT_THAT(logs.Text(), HasSubstr("get hostname failed, gone"));
  EXPECT_EQ(got.node->Models, R"(["llama 3"])");
  EXPECT_EQ(got.node->Message, "node models=[b] not ready.");
  EXPECT_EQ(Ints(got.node->Reserved), (v1::ResourceSetsInt{500, int64_t(kGi)}));
  EXPECT_EQ(Ints(got.node->Available).CPU, 3500);
  auto util = v1::ConvertString2ResourcesUtil(got.node->Utilization.value_or(""));
  ASSERT_TRUE(util);
  EXPECT_EQ(util->CpuUtil, 12.35);
  EXPECT_EQ(util->MemUtil, 50.01);
  // The idle device counts and is labelled, but has no utilization entry.
  EXPECT_EQ(util->DevicesUtil, (std::vector<v1::DeviceUtil>{{"GPU", "acme", "u1", 35, 20}}));
  ASSERT_EQ(got.devices.size(), 2u);
  const v1::DBDeviceInfo& row = got.devices[1];
  EXPECT_EQ(row.Uuid, "u1");
  EXPECT_EQ(row.Type, "gpu");
  EXPECT_EQ(row.Product, "x100");
  EXPECT_EQ(row.Factory, "acme");
  EXPECT_EQ(row.IP, "127.0.0.1");
  EXPECT_EQ(row.Runtime, "cuda");
  EXPECT_EQ(row.RuntimeVersion, "v12.1");
  EXPECT_EQ(row.Capacity, "16Gi");
  EXPECT_EQ(row.CoreUtil, "35");
  EXPECT_EQ(row.MemUtil, "20");
  EXPECT_EQ(row.Status, "Running");
}

TEST(CollectNodeResources, CollectionOffLeavesDevicesAndModelsOut) {
  Bed bed;
  bed.xpu = false;
  bed.model = false;
  bed.standin.Configure("count 1\n" + Gpu(0, "u0", std::to_string(16 * kGi)));
  log::LogCapture logs;
  Collection got = bed.Collect();
  ASSERT_FALSE(got.error);
  ASSERT_TRUE(got.node);
  EXPECT_TRUE(got.devices.empty());
  EXPECT_EQ(Ints(got.node->Capacity).Devices.size(), 0u);
  EXPECT_EQ(got.node->Models, "null");
  EXPECT_THAT(got.node->Labels.value_or(""), ::testing::Not(HasSubstr("gpu.")));
  EXPECT_THAT(got.node->Labels.value_or(""), ::testing::Not(HasSubstr("/models")));
  EXPECT_THAT(logs.Text(), HasSubstr("node not enable xpu plugins to acquire devices info."));
  EXPECT_TRUE(bed.models->Requests().empty());
}

TEST(CollectNodeResources, FailuresGiveNoRowsAndTheirTexts) {
  struct Case {
    const char* name;
    std::string draxa;
    std::string error_prefix;
    std::function<void(Bed&)> setup = [](Bed&) {};
  };
  const std::string two = "count 2\n" + Gpu(0, "u0", "100") + Gpu(1, "u1", "100");
  const std::vector<Case> cases = {
      {"library fails to open", "fail draxaInitDevs 7\ndescribe 7 broken\n",
       "collect node devices info failed by third-api, draxa init error="},
      {"devices counted, none read", "count 2\n",
       "collect node devices info failed by third-api, draxa collect all devices failed, please "
       "check draxa."},
      {"host facts", two, "collect node cpu/memory info failed, get cpu info failed, x",
       [](Bed& bed) { bed.host_error = "get cpu info failed, x"; }},
      {"allocation", two,
       "collect node cpu/memory info failed, calculate allocated resource info failed, get tasks "
       "resource by api failed",
       [](Bed& bed) {
         bed.api.Reply(std::string(testing::kResources) + "tasks", 500,
                       clientset::testing::ErrorEnvelope(500, "down"));
       }},
      {"allocation data not a list", two,
       "collect node cpu/memory info failed, calculate allocated resource info failed, parse "
       "string to dbtasks failed, ",
       [](Bed& bed) {
         bed.api.Reply(std::string(testing::kResources) + "tasks", 200, TextData("{\"a\":1}"));
       }},
      {"model server down", two, "collect node models info failed, ",
       [](Bed& bed) { bed.models.reset(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bed bed;
    bed.standin.Configure(c.draxa);
    c.setup(bed);
    Collection got = bed.Collect();
    ASSERT_TRUE(got.error);
    EXPECT_THAT(*got.error, ::testing::StartsWith(c.error_prefix));
    EXPECT_FALSE(got.node);
    EXPECT_TRUE(got.devices.empty());
  }
}

TEST(CollectNodeResources, ThreeDevicesOfWhichTwoAreRead) {
  Bed bed;
  bed.standin.Configure("count 3\ndescribe 5 no answer\nfail draxaGetDeviceUUID 1 5\n" +
                        Gpu(0, "u0", "100") + Gpu(1, "u1", "100") + Gpu(2, "u2", "100"));
  log::LogCapture logs;
  Collection got = bed.Collect();
  ASSERT_FALSE(got.error) << *got.error;
  ASSERT_EQ(got.devices.size(), 2u);
  EXPECT_EQ(got.devices[0].Uuid, "u0");
  EXPECT_EQ(got.devices[1].Uuid, "u2");
  EXPECT_THAT(logs.Text(),
              HasSubstr("draxa collect devices error, there had 1 devices collect failed."));
}

TEST(CollectNodeResources, AnExceptionBecomesTheCollectionError) {
  Bed bed;
  CollectSources sources = bed.Sources();
  sources.host = []() -> Result<host::HostInfo> { throw std::runtime_error("boom"); };
  ResourceManager worker = bed.Worker();
  Collection got = CollectNodeResourcesInfo(worker, sources);
  EXPECT_EQ(got.error, "Recovered from panic while collect hardware resources info: boom");
  sources = bed.Sources();
  sources.devices = []() -> Result<std::optional<draxa::DraxaInfo>> {
    throw std::runtime_error("lib");
  };
  log::LogCapture logs;
  ResourceManager again = bed.Worker();
  got = CollectNodeResourcesInfo(again, sources);
  EXPECT_FALSE(got.error);
  EXPECT_THAT(
      logs.Text(),
      HasSubstr("Recovered from panic while get hardware devices info by xpu plugins: lib"));
}

}  // namespace
}  // namespace quellith::manager
