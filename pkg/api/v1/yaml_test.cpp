// The YAML forms: keys, left-out empties, and the two readers that take
// resource amounts and device classes as maps of quantities.
#include "pkg/api/v1/yaml.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pkg/api/v1/json.h"
#include "pkg/api/v1/types.h"
#include "test/assert_ok.h"
#include "test/values.h"

namespace quellith::v1 {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

using fixtures::Q;
using fixtures::T;

template <class R>
void ExpectRoundTrip(const R& value) {
  const std::string text = ToYaml(value);
  auto back = FromYaml<R>(text);
  ASSERT_TRUE(back.has_value()) << text << back.error();
  EXPECT_EQ(*back, value) << text;
}

constexpr const char* kJobYaml = R"(kind: Job
metadata:
  name: train
  resourceVersion: 12
  labels:
    team: a
spec:
  requests:
    cpu: 2
    memory: 4Gi
  model: resnet
  restriction:
    - conditions:
        zone: b
  tolerations:
    k: v
status:
  state: Pending
)";

TEST(YamlTest, JobTakesRestrictionsUnderTheSingularKey) {
  auto job = FromYaml<Job>(kJobYaml);
  ASSERT_TRUE(job.has_value()) << job.error();
  EXPECT_EQ(job->TypeMeta.Kind, "Job");
  EXPECT_EQ(job->ObjectMeta.Name, "train");
  EXPECT_EQ(job->ObjectMeta.ResourceVersion, 12);
  EXPECT_EQ(job->ObjectMeta.Labels, (Labels{{"team", "a"}}));
  ASSERT_TRUE(job->Spec.Requests.has_value());
  EXPECT_EQ(job->Spec.Requests->CPU, Q("2"));
  EXPECT_EQ(job->Spec.Requests->Memory, Q("4Gi"));
  EXPECT_FALSE(job->Spec.Requests->Storage.has_value());
  EXPECT_EQ(job->Spec.Model, "resnet");
  EXPECT_EQ(job->Spec.Restrictions,
            (std::vector<Restriction>{Restriction{.Conditions = {{"zone", "b"}}}}));
  EXPECT_EQ(job->Spec.Tolerations, (Labels{{"k", "v"}}));
  EXPECT_EQ(job->Status.State, "Pending");

  // Written back the same way: the YAML text is the one read, the JSON text
  // uses the plural key.
  EXPECT_EQ(ToYaml(*job), kJobYaml);
  EXPECT_THAT(ToJson(*job), HasSubstr(R"("restrictions":[{"conditions":{"zone":"b"}}])"));

  auto plural = FromYaml<Job>("spec:\n  restrictions:\n    - conditions:\n        zone: b\n");
  ASSERT_TRUE(plural.has_value()) << plural.error();
  EXPECT_TRUE(plural->Spec.Restrictions.empty());
}

TEST(YamlTest, RequestsAreAMapOfQuantities) {
  const struct {
    const char* text;
    const char* error;  // prefix of the error; nullptr: the read succeeds
  } cases[] = {
      {"spec:\n  requests:\n    cpu: 2\n    memory: 4Gi\n", nullptr},
      {"spec:\n  requests:\n    cpu: 500m\n    other: x\n", nullptr},
      {"spec:\n  requests:\n    cpu: 2\n    memory: 4Gi\n    devices:\n      - type: GPU\n",
       "yaml-cpp: error at line"},
      {"spec:\n  requests:\n    cpu: two\n", "parse yaml cpu params failed: "},
      {"spec:\n  requests:\n    cpu: 1\n    memory: lots\n", "parse yaml memory params failed: "},
      {"spec:\n  requests:\n    storage: 1Qi\n", "parse yaml storage params failed: "},
      {"spec:\n  requests: 2\n", "yaml-cpp: error at line"},
  };
  for (const auto& c : cases) {
    auto job = FromYaml<Job>(c.text);
    if (c.error == nullptr) {
      EXPECT_TRUE(job.has_value()) << c.text << job.error();
    } else {
      ASSERT_FALSE(job.has_value()) << c.text;
      EXPECT_THAT(job.error(), StartsWith(c.error)) << c.text;
    }
  }

  // The parse error of the quantity is passed through after the fixed text.
  auto word = FromYaml<ResourceSets>("cpu: two\n");
  ASSERT_FALSE(word.has_value());
  EXPECT_EQ(word.error(), "parse yaml cpu params failed: " + Quantity::Parse("two").error());

  // Keys read before the failing one keep their values.
  ResourceSets partly;
  ASSERT_FALSE(FromYamlInto("cpu: 1\nmemory: lots\n", partly).has_value());
  EXPECT_EQ(partly.CPU, Q("1"));
  EXPECT_FALSE(partly.Memory.has_value());
}

TEST(YamlTest, DeviceClassReadsOnlyItsQuantities) {
  auto device = FromYaml<DeviceInfo>("type: GPU\nfactory: acme\ncore: 2\ndeviceMemory: 8Gi\n");
  ASSERT_TRUE(device.has_value()) << device.error();
  EXPECT_EQ(device->Core, Q("2"));
  EXPECT_EQ(device->DeviceMemory, Q("8Gi"));
  EXPECT_EQ(device->Type, "");
  EXPECT_EQ(device->Factory, "");

  auto core = FromYaml<DeviceInfo>("core: x\n");
  ASSERT_FALSE(core.has_value());
  EXPECT_THAT(core.error(), StartsWith("parse yaml core params failed: "));
  auto memory = FromYaml<DeviceInfo>("deviceMemory: 8Qi\n");
  ASSERT_FALSE(memory.has_value());
  EXPECT_THAT(memory.error(), StartsWith("parse yaml deviceMemory params failed: "));
  EXPECT_FALSE(FromYaml<DeviceInfo>("core: [1]\n").has_value());
}

TEST(YamlTest, KeysAndLeftOutEmpties) {
  Token token;
  token.TypeMeta.Kind = "Token";
  token.ObjectMeta.Name = "tok";
  token.ObjectMeta.ResourceVersion = 5;
  token.Status.UserName = "admin";
  token.Status.Token = "abc";
  token.Status.DurationTime = "24h";
  token.Status.ExpiredTime = T("2024-06-01T00:00:00+02:00");
  token.Status.Timestamp = Timestamp{.CreatedTime = T("2024-05-01T00:00:00.5Z")};
  EXPECT_EQ(ToYaml(token), R"(kind: Token
metadata:
  name: tok
  resourceVersion: 5
status:
  userName: admin
  token: abc
  durationTime: 24h
  expiredTime: 2024-06-01T00:00:00+02:00
  timestamp:
    createdTime: 2024-05-01T00:00:00.5Z
)");
  ExpectRoundTrip(token);

  // Utilisation has JSON keys only: its YAML keys are the member names in
  // lower case.
  NodeResource node;
  node.Status.Utilization = ResourcesUtil{.CpuUtil = 1.5, .MemUtil = 2};
  EXPECT_EQ(ToYaml(node), "status:\n  utilization:\n    cpuutil: 1.5\n    memutil: 2\n");
  ExpectRoundTrip(node);

  EXPECT_EQ(ToYaml(AlertEmail{.Sender = "a@x.io",
                              .EmailToken = "t",
                              .Receviers = std::vector<std::string>{"b@x.io"},
                              .CcReceviers = {"c@x.io"},
                              .Server = "smtp.x.io",
                              .Port = 465}),
            R"(sender: a@x.io
token: t
receviers:
  - b@x.io
cc:
  - c@x.io
server: smtp.x.io
port: 465
)");
}

TEST(YamlTest, RecordsRoundTrip) {
  Device device;
  device.TypeMeta.Kind = "Device";
  device.ObjectMeta.Name = "GPU-1";
  device.Status.Uuid = "GPU-1";
  device.Status.Vender = Vender{.Factory = "acme", .Product = "x1"};
  device.Status.Platform = Platform{.DriverVersion = "1.0", .RuntimeVersion = "2.0"};
  device.Status.DeviceMemory = v1::DeviceMemory{.Capacity = "32Gi"};
  device.Status.DeviceUtil = DeviceUtilOut{.CoreUtil = "5", .MemUtil = "7"};
  device.Status.State = "Running";
  EXPECT_EQ(ToYaml(device), R"(kind: Device
metadata:
  name: GPU-1
status:
  uuid: GPU-1
  vender:
    factory: acme
    product: x1
  platform:
    driverVersion: 1.0
    runtimeVersion: 2.0
  deviceMemory:
    capacity: 32Gi
  deviceUtil:
    coreUtil: 5
    memUtil: 7
  status: Running
)");
  ExpectRoundTrip(device);

  Task task;
  task.TypeMeta.Kind = "Task";
  task.Spec.Requests = ResourceSets{.CPU = Q("250m")};
  task.Status.HostIp = "10.0.0.2";
  task.Status.Owner = Owner{.JobName = "job", .TaskNums = 2, .HostIps = {"10.0.0.2", "10.0.0.3"}};
  EXPECT_THAT(ToYaml(task), HasSubstr(R"(status:
  hostIp: 10.0.0.2
  owner:
    jobName: job
    taskNums: 2
    hostIps:
      - 10.0.0.2
      - 10.0.0.3
)"));
  ExpectRoundTrip(task);

  Networking networking;
  networking.Status.Total = 1;
  networking.Status.Leader = NetworkingNode{.NodeIP = "10.0.0.1",
                                            .NodeType = "server",
                                            .HostName = "h",
                                            .Resaon = "r",
                                            .VerificationCode = "0042",
                                            .RelativeOrder = 0};
  networking.Status.Nodes = {*networking.Status.Leader};
  EXPECT_EQ(ToYaml(*networking.Status.Leader), R"(nodeIp: 10.0.0.1
nodeType: server
hostName: h
reason: r
verificationCode: 0042
relativeOrder: 0
)");
  ExpectRoundTrip(networking);

  const UserForm form{.UserName = "admin", .Password = "password1", .TokenExpiredTime = "1h"};
  EXPECT_EQ(ToYaml(form), "userName: admin\npassword: password1\ntokenExpiredTime: 1h\n");
  ExpectRoundTrip(form);
  ExpectRoundTrip(TritonNode{.Application = "a", .LocalIp = "10.0.0.1", .RemoteIp = "10.0.0.2"});
  ExpectRoundTrip(NodeResource{.ObjectMeta = {.Labels = {{"a", "null"}, {"b", "123"}, {"c", ""}}}});
}

TEST(YamlTest, ActionContentKeepsItsJsonKinds) {
  ResourceAction action;
  action.Action = "set";
  action.FieldPath = "metadata.labels";
  action.Content.text =
      R"({"a":"1","b":"true","c":"","d":null,"e":[1,2.5,false],"f":{"g":"x: y"}})";
  ExpectRoundTrip(action);
  EXPECT_THAT(ToYaml(action), HasSubstr("fieldPath: metadata.labels\n"));

  auto read = FromYaml<ResourceAction>("content:\n  b: 1\n  a: [yes, 'x', 1.5]\n");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->Content.text, R"({"a":["yes","x",1.5],"b":1})");
}

TEST(YamlTest, MalformedDocumentsAndWrongKindsFail) {
  for (const char* text : {"metadata: [\n", "- a\n- b\n", "metadata:\n  resourceVersion: abc\n",
                           "status:\n  models: m\n", "metadata:\n  labels: [a]\n"}) {
    auto node = FromYaml<NodeResource>(text);
    EXPECT_FALSE(node.has_value()) << text;
  }
  EXPECT_THAT(ToYaml(NodeResource{}), Not(HasSubstr("spec")));
}

}  // namespace
}  // namespace quellith::v1
