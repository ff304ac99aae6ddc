// The device, node and task commands against a loopback server that records
// requests: the query each flag makes, the tables, describe and the replies
// that are no list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "pkg/cli/devices/devices.h"
#include "pkg/cli/homeconfig/testing/home_fixture.h"
#include "pkg/cli/nodes/nodes.h"
#include "pkg/cli/output/details.h"
#include "pkg/cli/tasks/tasks.h"
#include "pkg/clientset/testing/recording_server.h"

namespace quellith::cli::listing {
namespace {

using clientset::testing::OkEnvelope;
using clientset::testing::RecordedRequest;
using clientset::testing::RecordingServer;
using homeconfig::testing::TempDir;
using homeconfig::testing::WriteFile;
using Params = std::multimap<std::string, std::string>;

constexpr const char* kBase = "/duzed-quellith/api/resources/";
constexpr const char* kValidate = "/duzed-quellith/api/oauth/tokens/validate";

std::string ListReply(const std::string& items) {
  return OkEnvelope(R"({"numbers":1,"list":[)" + items + "]}");
}

class ResourceListing : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok());
    config_ = (dir_.path() / "config").string();
    WriteFile(config_,
              "server: 127.0.0.1\nport: " + std::to_string(server_.port()) + "\ntoken: tok\n");
    env_.out = &out_;
    env_.now = *v1::Time::ParseRFC3339("2026-12-16T12:00:00Z");
  }

  // The requests after the token check.
  std::vector<RecordedRequest> Sent() {
    auto requests = server_.Requests();
    if (requests.empty() || requests[0].path != kValidate) return requests;
    requests.erase(requests.begin());
    for (const auto& request : requests) EXPECT_EQ(request.authorization, "Bearer tok");
    return requests;
  }
  void Reset() {
    server_.ClearRequests();
    out_.str("");
  }

  TempDir dir_;
  RecordingServer server_;
  std::string config_;
  std::ostringstream out_;
  Environment env_;
};

TEST_F(ResourceListing, FlagsMakeTheQuery) {
  server_.ReplyToAll(200, OkEnvelope(R"({"numbers":0,"list":[]})"));
  struct Case {
    std::string name;
    std::function<Outcome(const std::string& config, const Environment&)> run;
    std::string kind;
    Params params;
  };
  const Case cases[] = {
      {"devices filters",
       [](auto& config, auto& env) {
         return devices::ListDevices({.config = config,
                                      .type = "gpu",
                                      .product = "a100",
                                      .factory = "nvidia",
                                      .host_ip = "10.0.0.5"},
                                     env);
       },
       "devices",
       {{"type", "gpu"}, {"product", "a100"}, {"factory", "nvidia"}, {"ip", "10.0.0.5"}}},
      {"tasks filters",
       [](auto& config, auto& env) {
         return tasks::ListTasks(
             {.config = config, .host_ip = "10.0.0.5", .job_name = "j", .status = "Running"}, env);
       },
       "tasks",
       {{"host_ip", "10.0.0.5"}, {"job_name", "j"}, {"state", "Running"}}},
      {"nodes type",
       [](auto& config, auto& env) {
         return nodes::ListNodes({.config = config, .node_type = "edge"}, env);
       },
       "nodes",
       {{"node_type", "edge"}}},
      {"-L wins over -l",
       [](auto& config, auto& env) {
         nodes::ListOptions options{.config = config};
         options.filters.labels_and = {"a=b"};
         options.filters.labels_or = {"c=d", "e"};
         return nodes::ListNodes(options, env);
       },
       "nodes",
       {{"labels", "c=d"}, {"labels", "e"}, {"condition", "or"}}},
      {"-l alone",
       [](auto& config, auto& env) {
         devices::ListOptions options{.config = config};
         options.filters.labels_and = {"a=b", "x="};
         return devices::ListDevices(options, env);
       },
       "devices",
       {{"labels", "a=b"}, {"labels", "x="}}},
      {"no filters",
       [](auto& config, auto& env) { return tasks::ListTasks({.config = config}, env); },
       "tasks",
       {}},
  };
  for (const auto& c : cases) {
    Reset();
    auto listed = c.run(config_, env_);
    ASSERT_TRUE(listed) << c.name << ": " << listed.error();
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u) << c.name;
    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_EQ(sent[0].path, kBase + c.kind) << c.name;
    EXPECT_EQ(sent[0].params, c.params) << c.name;
    EXPECT_EQ(out_.str(), "No resources found\n") << c.name;
  }
}

constexpr const char* kCreated = R"("timestamp":{"createdTime":"2026-12-16T10:30:00Z"})";

TEST_F(ResourceListing, DeviceTables) {
  server_.Reply(std::string(kBase) + "devices", 200,
                ListReply(std::string(R"({"status":{"uuid":"GPU-1","type":"gpu",)") +
                          R"("vender":{"factory":"nvidia","product":"A100"},"ip":"10.0.0.1",)"
                          R"("platform":{"driverVersion":"535","runtime":"cuda"},)"
                          R"("deviceMemory":{"capacity":"80Gi","available":"60Gi"},)"
                          R"("status":"Ready",)" +
                          kCreated +
                          R"(}},{"status":{"type":"npu","ip":"10.0.0.2"}},)"
                          R"({"metadata":{"labels":{"zone":"east"}},"status":{"uuid":"NPU-2",)"
                          R"("deviceMemory":{"capacity":"32Gi"},"reason":"hot"}})"));
  struct Case {
    devices::ListOptions options;
    std::string table;
  };
  const Case cases[] = {
      {{},
       "UUID    Type   Product   Factory   IP         Status   AGE\n"
       "GPU-1   gpu    A100      nvidia    10.0.0.1   Ready    1h30m\n"
       "NPU-2                                                  \n"},
      {{.filters = {.output = "wide"}},
       "UUID    Type   Product   Factory   Mem(avai/cap)   IP         Status   DriverVersion   "
       "Runtime/Verion   AGE     Reason\n"
       "GPU-1   gpu    A100      nvidia    60Gi/80Gi       10.0.0.1   Ready    535             "
       "cuda/            1h30m   \n"
       "NPU-2                                                                                  "
       "                         hot\n"},
      {{.filters = {.labels_or = {"zone"}}},
       "UUID    Type   Product   Factory   IP         Status   AGE   Labels\n"
       "GPU-1   gpu    A100      nvidia    10.0.0.1   Ready    1h30m\n"
       "NPU-2                                                        zone=east\n"},
      {{.filters = {.output = "wide", .labels_and = {"zone=east"}}},
       "UUID    Type   Product   Factory   Mem(avai/cap)   IP         Status   DriverVersion   "
       "Runtime/Verion   AGE     Reason   Labels\n"
       "GPU-1   gpu    A100      nvidia    60Gi/80Gi       10.0.0.1   Ready    535             "
       "cuda/            1h30m   \n"
       "NPU-2                                                                                      "
       "                     hot      zone=east\n"},
  };
  for (auto c : cases) {
    Reset();
    c.options.config = config_;
    auto listed = devices::ListDevices(c.options, env_);
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(out_.str(), c.table);
  }
}

TEST_F(ResourceListing, NodeTables) {
  server_.Reply(
      std::string(kBase) + "nodes", 200,
      ListReply(std::string(R"({"metadata":{"labels":{"cpu.duzed-quellith.io/arch":"amd64"}},)") +
                R"("spec":{"ip":"10.0.0.1","nodeType":"server"},"status":{"state":"Ready",)"
                R"("capacity":{"cpu":"8","memory":"16Gi","devices":[{"type":"gpu",)"
                R"("factory":"nvidia","core":"1","deviceMemory":"80Gi"}]},)"
                R"("available":{"cpu":"6","memory":"8Gi","devices":[{"type":"gpu",)"
                R"("factory":"nvidia","core":"500m","deviceMemory":"40Gi"}]},)" +
                kCreated +
                R"(}},{"spec":{"ip":"10.0.0.2","nodeType":"end-side"},)"
                R"("status":{"state":"NotReady","capacity":{"cpu":"4"},"reason":"gone"}})"));
  struct Case {
    output::ListFilters filters;
    std::string table;
  };
  const Case cases[] = {
      {{},
       "IP         NodeType   Status     AGE\n"
       "10.0.0.1   server     Ready      1h30m\n"
       "10.0.0.2   end-side   NotReady   \n"},
      {{.output = "wide"},
       "IP         NodeType   Status     ARCH    CPU(avai/cap)   MEM(avai/cap)   "
       "Devices(avail)         AGE     Reason\n"
       "10.0.0.1   server     Ready      amd64   6/8             8Gi/16Gi        "
       "gpu/nvidia/500m/40Gi   1h30m   \n"
       "10.0.0.2   end-side   NotReady                                           "
       "                               gone\n"},
      {{.labels_or = {"arch"}},
       "IP         NodeType   Status     AGE     Labels\n"
       "10.0.0.1   server     Ready      1h30m   cpu.duzed-quellith.io/arch=amd64\n"
       "10.0.0.2   end-side   NotReady   \n"},
      {{.output = "wide", .labels_and = {"cpu.duzed-quellith.io/arch="}},
       "IP         NodeType   Status     ARCH    CPU(avai/cap)   MEM(avai/cap)   Devices(avail)    "
       "     AGE     Reason   Labels\n"
       "10.0.0.1   server     Ready      amd64   6/8             8Gi/16Gi        "
       "gpu/nvidia/500m/40Gi   1h30m            cpu.duzed-quellith.io/arch=amd64\n"
       "10.0.0.2   end-side   NotReady                                                             "
       "             gone\n"},
  };
  for (const auto& c : cases) {
    Reset();
    auto listed = nodes::ListNodes({.config = config_, .filters = c.filters}, env_);
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(out_.str(), c.table);
  }
}

TEST_F(ResourceListing, TaskTables) {
  server_.Reply(std::string(kBase) + "tasks", 200,
                ListReply(std::string(R"({"metadata":{"name":"t1"},"spec":{"requests":{)") +
                          R"("cpu":"500m","memory":"1Gi","devices":[{"type":"gpu",)"
                          R"("factory":"amd","core":"1"}]}},"status":{"state":"Running",)"
                          R"("hostIp":"10.0.0.1","owner":{"jobName":"j1"},)" +
                          kCreated +
                          R"(}},{"metadata":{"name":"t2"},"spec":{"requests":{"memory":"1Gi"}},)"
                          R"("status":{"state":"Pending","reason":"no node"}},)"
                          R"({"metadata":{"name":"t3","labels":{"team":"web","tier":"x"}},)"
                          R"("status":{"state":"Pending"}})"));
  struct Case {
    output::ListFilters filters;
    std::string table;
  };
  const Case cases[] = {
      {{},
       "Name   Status    HostIp     JobName   AGE\n"
       "t1     Running   10.0.0.1   j1        1h30m\n"
       "t2     Pending                        \n"
       "t3     Pending                        \n"},
      {{.output = "wide"},
       "Name   Status    HostIp     JobName   CPU     MEM   Devices           AGE     Reason\n"
       "t1     Running   10.0.0.1   j1        500m    1Gi   gpu/amd/1/<nil>   1h30m   \n"
       "t2     Pending                        <nil>   1Gi                             no node\n"
       "t3     Pending                                                                \n"},
      {{.labels_and = {"team=web"}},
       "Name   Status    HostIp     JobName   AGE   Labels\n"
       "t1     Running   10.0.0.1   j1        1h30m\n"
       "t2     Pending                        \n"
       "t3     Pending                              team=web\n"},
      {{.output = "wide", .labels_or = {"T"}},
       "Name   Status    HostIp     JobName   CPU     MEM   Devices           AGE     Reason   "
       "Labels\n"
       "t1     Running   10.0.0.1   j1        500m    1Gi   gpu/amd/1/<nil>   1h30m   \n"
       "t2     Pending                        <nil>   1Gi                             no node\n"
       "t3     Pending                                                                         "
       "team=web,tier=x\n"},
  };
  for (const auto& c : cases) {
    Reset();
    auto listed = tasks::ListTasks({.config = config_, .filters = c.filters}, env_);
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(out_.str(), c.table);
  }
}

TEST_F(ResourceListing, DescribeNeedsItsKeyBeforeTheConfigurationIsRead) {
  const std::string missing = (dir_.path() / "missing").string();
  auto device = devices::DescribeDevice({.config = missing}, env_);
  auto node = nodes::DescribeNode({.config = missing}, env_);
  auto task = tasks::DescribeTask({.config = missing}, env_);
  ASSERT_FALSE(device);
  ASSERT_FALSE(node);
  ASSERT_FALSE(task);
  EXPECT_EQ(device.error(),
            "exec device describe cli command failed, please input --uuid params or -h to help.");
  EXPECT_EQ(node.error(),
            "exec node describe cli command failed, please input --ip params or -h to help.");
  EXPECT_EQ(task.error(),
            "exec task describe cli command failed, please input --name params or -h to help.");
  EXPECT_EQ(out_.str(), "");  // the loader would have named the missing file
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(ResourceListing, DescribeFindsOneRecord) {
  const std::string path = std::string(kBase) + "devices";
  server_.Reply(path, 200, OkEnvelope(R"({"numbers":0,"list":null})"));
  auto none = devices::DescribeDevice({.config = config_, .uuid = "x", .format = "xml"}, env_);
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(out_.str(), "No resources found\n");
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].params, (Params{{"uuid", "x"}}));

  Reset();
  server_.Reply(path, 200, ListReply(R"({"kind":"Device","status":{"uuid":"x"}})"));
  auto xml = devices::DescribeDevice({.config = config_, .uuid = "x", .format = "xml"}, env_);
  ASSERT_FALSE(xml);
  EXPECT_EQ(xml.error(), output::kUnsupportedFormat);
  EXPECT_EQ(out_.str(), "");

  Reset();
  auto json = devices::DescribeDevice({.config = config_, .uuid = "x", .format = "json"}, env_);
  ASSERT_TRUE(json) << json.error();
  EXPECT_EQ(out_.str(),
            "\n{\n  \"kind\": \"Device\",\n  \"metadata\": {},\n"
            "  \"spec\": {},\n  \"status\": {\n    \"uuid\": \"x\"\n  }\n}\n");
}

TEST_F(ResourceListing, DescribePrintsTheFirstRecordOfEachKind) {
  server_.Reply(
      std::string(kBase) + "devices", 200,
      ListReply(R"({"kind":"Device","metadata":{"name":"GPU-1","labels":{"b":"2","a":"1"}},)"
                R"("status":{"uuid":"GPU-1","type":"gpu","status":"Ready"}},)"
                R"({"kind":"Device","status":{"uuid":"GPU-2"}})"));
  server_.Reply(std::string(kBase) + "nodes", 200,
                ListReply(R"({"kind":"Node","spec":{"ip":"10.0.0.1","nodeType":"server"},)"
                          R"("status":{"state":"Ready","capacity":{"cpu":"8"}}})"));
  server_.Reply(std::string(kBase) + "tasks", 200,
                ListReply(R"({"kind":"Task","metadata":{"name":"t1"},)"
                          R"("spec":{"requests":{"cpu":"500m"}},"status":{"state":"Running",)"
                          R"("owner":{"jobName":"j1"}}})"));
  struct Case {
    std::string name;
    std::function<Outcome(const std::string& config, const Environment&)> run;
    std::string kind;
    Params params;
    std::string shown;
  };
  const Case cases[] = {
      {"device as yaml",
       [](auto& config, auto& env) {
         return devices::DescribeDevice({.config = config, .uuid = "GPU-1"}, env);
       },
       "devices",
       {{"uuid", "GPU-1"}},
       "\n"
       "kind: Device\n"
       "metadata:\n"
       "  labels:\n"
       "    a: \"1\"\n"
       "    b: \"2\"\n"
       "  name: GPU-1\n"
       "spec: {}\n"
       "status:\n"
       "  status: Ready\n"
       "  type: gpu\n"
       "  uuid: GPU-1\n"
       "\n"},
      {"node as yaml",
       [](auto& config, auto& env) {
         return nodes::DescribeNode({.config = config, .ip = "10.0.0.1"}, env);
       },
       "nodes",
       {{"ip", "10.0.0.1"}},
       "\n"
       "kind: Node\n"
       "metadata: {}\n"
       "spec:\n"
       "  ip: 10.0.0.1\n"
       "  nodeType: server\n"
       "status:\n"
       "  capacity:\n"
       "    cpu: \"8\"\n"
       "  state: Ready\n"
       "\n"},
      {"node as json",
       [](auto& config, auto& env) {
         return nodes::DescribeNode({.config = config, .ip = "10.0.0.1", .format = "json"}, env);
       },
       "nodes",
       {{"ip", "10.0.0.1"}},
       "\n"
       "{\n"
       "  \"kind\": \"Node\",\n"
       "  \"metadata\": {},\n"
       "  \"spec\": {\n"
       "    \"ip\": \"10.0.0.1\",\n"
       "    \"nodeType\": \"server\"\n"
       "  },\n"
       "  \"status\": {\n"
       "    \"capacity\": {\n"
       "      \"cpu\": \"8\"\n"
       "    },\n"
       "    \"state\": \"Ready\"\n"
       "  }\n"
       "}\n"},
      {"task as yaml",
       [](auto& config, auto& env) {
         return tasks::DescribeTask({.config = config, .name = "t1"}, env);
       },
       "tasks",
       {{"name", "t1"}},
       "\n"
       "kind: Task\n"
       "metadata:\n"
       "  name: t1\n"
       "spec:\n"
       "  requests:\n"
       "    cpu: 500m\n"
       "status:\n"
       "  owner:\n"
       "    jobName: j1\n"
       "  state: Running\n"
       "\n"},
      {"task as json",
       [](auto& config, auto& env) {
         return tasks::DescribeTask({.config = config, .name = "t1", .format = "json"}, env);
       },
       "tasks",
       {{"name", "t1"}},
       "\n"
       "{\n"
       "  \"kind\": \"Task\",\n"
       "  \"metadata\": {\n"
       "    \"name\": \"t1\"\n"
       "  },\n"
       "  \"spec\": {\n"
       "    \"requests\": {\n"
       "      \"cpu\": \"500m\"\n"
       "    }\n"
       "  },\n"
       "  \"status\": {\n"
       "    \"state\": \"Running\",\n"
       "    \"owner\": {\n"
       "      \"jobName\": \"j1\"\n"
       "    }\n"
       "  }\n"
       "}\n"},
  };
  for (const auto& c : cases) {
    Reset();
    auto described = c.run(config_, env_);
    ASSERT_TRUE(described) << c.name << ": " << described.error();
    EXPECT_EQ(out_.str(), c.shown) << c.name;
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u) << c.name;
    EXPECT_EQ(sent[0].path, kBase + c.kind) << c.name;
    EXPECT_EQ(sent[0].params, c.params) << c.name;
  }
}

TEST_F(ResourceListing, ABadLabelsItemPrintsNoTable) {
  server_.Reply(std::string(kBase) + "devices", 200,
                ListReply(R"({"status":{"uuid":"GPU-1"}},)"
                          R"({"metadata":{"labels":{"a":"b"}},"status":{"uuid":"GPU-2"}})"));
  server_.Reply(std::string(kBase) + "nodes", 200,
                ListReply(R"({"metadata":{"labels":{"a":"b"}},"spec":{"ip":"10.0.0.1"}})"));
  server_.Reply(std::string(kBase) + "tasks", 200,
                ListReply(R"({"metadata":{"name":"t1","labels":{"a":"b"}}})"));
  output::ListFilters bad{.output = "wide", .labels_and = {"a=b=c"}};
  const std::function<Outcome()> runs[] = {
      [&] { return devices::ListDevices({.config = config_, .filters = bad}, env_); },
      [&] { return nodes::ListNodes({.config = config_, .filters = bad}, env_); },
      [&] { return tasks::ListTasks({.config = config_, .filters = bad}, env_); },
  };
  for (const auto& run : runs) {
    Reset();
    auto listed = run();
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error(), "input labels params error, label=a=b=c format error.");
    EXPECT_EQ(out_.str(), "");
  }
}

TEST_F(ResourceListing, RepliesThatAreNoList) {
  struct Case {
    std::string name;
    std::string data;
    std::function<Outcome(const std::string&, const Environment&)> run;
    std::string error;  // empty: succeeds with "No resources found"
  };
  auto list_devices = [](auto& config, auto& env) {
    return devices::ListDevices({.config = config}, env);
  };
  auto list_nodes = [](auto& config, auto& env) {
    return nodes::ListNodes({.config = config}, env);
  };
  auto describe_node = [](auto& config, auto& env) {
    return nodes::DescribeNode({.config = config, .ip = "10.0.0.1"}, env);
  };
  auto list_tasks = [](auto& config, auto& env) {
    return tasks::ListTasks({.config = config}, env);
  };
  auto describe_task = [](auto& config, auto& env) {
    return tasks::DescribeTask({.config = config, .name = "t"}, env);
  };
  const Case cases[] = {
      {"a list of devices", R"([{"status":{"uuid":"x"}}])", list_devices,
       "devices resources convert format failed."},
      {"a text", R"("nodes")", list_nodes, "nodes resources convert format failed."},
      {"describe words it its own way", "[]", describe_node,
       "node resources convert format failed."},
      {"null data", "null", list_tasks, "tasks resources convert format failed."},
      {"describe of tasks", "7", describe_task, "task resources convert format failed."},
      {"a list that is no list", R"({"list":{"a":1}})", list_tasks,
       "Error unmarshaling tasks resources JSON to struct: "},
      {"a null list", R"({"numbers":0,"list":null})", list_nodes, ""},
      {"an empty list", R"({"numbers":0,"list":[]})", list_devices, ""},
      {"no list at all", R"({})", describe_task, ""},
  };
  for (const auto& c : cases) {
    Reset();
    server_.ReplyToAll(200, OkEnvelope(c.data));
    auto ran = c.run(config_, env_);
    if (c.error.empty()) {
      ASSERT_TRUE(ran) << c.name << ": " << ran.error();
      EXPECT_EQ(out_.str(), "No resources found\n") << c.name;
    } else {
      ASSERT_FALSE(ran) << c.name;
      EXPECT_THAT(ran.error(), ::testing::StartsWith(c.error)) << c.name;
      EXPECT_EQ(out_.str(), "") << c.name;
    }
  }
}

}  // namespace
}  // namespace quellith::cli::listing
