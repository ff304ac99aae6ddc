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

// The YAML text of a value; a write failure fails the test.
template <class R>
std::string Yaml(const R& value) {
  auto text = ToYaml(value);
  EXPECT_TRUE(text.has_value()) << text.error();
  return text.value_or("");
}

template <class R>
void ExpectRoundTrip(const R& value) {
  const std::string text = Yaml(value);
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
  EXPECT_EQ(Yaml(*job), kJobYaml);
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
  EXPECT_EQ(Yaml(token), R"(kind: Token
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
  EXPECT_EQ(Yaml(node), "status:\n  utilization:\n    cpuutil: 1.5\n    memutil: 2\n");
  ExpectRoundTrip(node);

  EXPECT_EQ(Yaml(AlertEmail{.Sender = "a@x.io",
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
  EXPECT_EQ(Yaml(device), R"(kind: Device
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
  EXPECT_THAT(Yaml(task), HasSubstr(R"(status:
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
  EXPECT_EQ(Yaml(*networking.Status.Leader), R"(nodeIp: 10.0.0.1
nodeType: server
hostName: h
reason: r
verificationCode: 0042
relativeOrder: 0
)");
  ExpectRoundTrip(networking);

  const UserForm form{.UserName = "admin", .Password = "password1", .TokenExpiredTime = "1h"};
  EXPECT_EQ(Yaml(form), "userName: admin\npassword: password1\ntokenExpiredTime: 1h\n");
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
  EXPECT_THAT(Yaml(action), HasSubstr("fieldPath: metadata.labels\n"));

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
  EXPECT_THAT(Yaml(NodeResource{}), Not(HasSubstr("spec")));

  // JSON has no infinities or NaN: such numbers could not be written back.
  for (const char* number : {".nan", ".inf", "-.Inf", ".NaN"}) {
    auto node = FromYaml<NodeResource>(std::string("status:\n  utilization:\n    cpuutil: ") +
                                       number + "\n");
    ASSERT_FALSE(node.has_value()) << number;
    EXPECT_THAT(node.error(), HasSubstr("is not a finite number"));
  }
}

// Aliases are shared, not copied without end: a node that contains an alias
// to itself, or aliases that would expand beyond a bound in size or depth,
// are refused with an error instead of exhausting the stack or the memory.
TEST(YamlTest, AliasCyclesAndExpansionAreBounded) {
  // Ten levels of ten aliases each: a few hundred bytes that would expand
  // to gigabytes.
  std::string laughs = "a0: &a0 [\"lol\"]\n";
  for (int i = 1; i <= 10; ++i) {
    laughs += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    for (int k = 0; k < 10; ++k) laughs += (k ? ",*a" : "*a") + std::to_string(i - 1);
    laughs += "]\n";
  }
  std::string deep_alias = "a: &a " + std::string(300, '[') + std::string(300, ']') + "\nb: [";
  for (int i = 0; i < 200; ++i) deep_alias += "[";
  deep_alias += "*a" + std::string(200, ']') + "]\n";

  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"content: &a [*a]\n", "an alias refers to a node that contains it"},
      {"content: &a {x: [1, {y: *a}]}\n", "an alias refers to a node that contains it"},
      {"&r {content: *r}\n", "an alias refers to a node that contains it"},
      {"content:\n" + laughs, "aliases expand to more than"},
      {"content: " + std::string(451, '[') + std::string(451, ']') + "\n",
       "nesting deeper than 450"},
      {"content:\n" + deep_alias, "nesting deeper than 450"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    auto read = FromYaml<ResourceAction>(c.text);
    ASSERT_FALSE(read.has_value());
    EXPECT_THAT(read.error(), StartsWith("read yaml failed, line "));
    EXPECT_THAT(read.error(), HasSubstr(c.error));
  }

  // Shared nodes within the bounds read as their copies.
  auto shared =
      FromYaml<ResourceAction>("action: &s set\ncontent: {a: &v [1, x], b: *v}\nfieldPath: *s\n");
  ASSERT_TRUE(shared.has_value()) << shared.error();
  EXPECT_EQ(shared->Content.text, R"({"a":[1,"x"],"b":[1,"x"]})");
  EXPECT_EQ(shared->FieldPath, "set");
}

// What the writer writes reads back as it was: content nested deeply or with
// long keys (the JSON form escapes ">" to six bytes), texts with carriage
// returns; what the reader could not read back is refused, never written as
// an empty text.
TEST(YamlTest, WrittenTextsReadBackOrTheWriteFails) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const std::string long_key = "a" + std::string(171, '>');
  const std::string longer_key(5000, 'k');
  const std::string escaped_key(300, '\x1d');  // 1200 characters when escaped
  const std::string contents[] = {
      nested(400),
      "{\"" + long_key + "\":1}",
      "{\"" + longer_key + "\":{\"" + longer_key + "\":[\"" + longer_key + "\"]}}",
      "{\"\\u001d" + longer_key + "\":1,\"\\r" + longer_key + "\":{\"\\n" + longer_key + "\":2}}",
      "{\"\\r\":\"\\r\\r\",\"\\u0000\\t\":\"a\\u007f\\n\",\"~\":null,\"\":\"\"}",
      "[0,-1.5,1e+300,\"-0\",true,\"true\",\"null\"]",
  };
  for (const auto& content : contents) {
    SCOPED_TRACE(content.substr(0, 80));
    ResourceAction action;
    action.Action = "set";
    auto canonical = CanonicalJson(content);
    ASSERT_TRUE(canonical.has_value()) << canonical.error();
    action.Content.text = *canonical;
    ExpectRoundTrip(action);
  }
  for (const std::string text :
       {"\r\r", "\r", "a\rb\r\n", " \t x", "\x01", "\x7f", "~", "null", ""}) {
    SCOPED_TRACE(testing::PrintToString(text));
    ExpectRoundTrip(TypeMeta{.Kind = text});
    ExpectRoundTrip(ObjectMeta{.Labels = {{text + "k", text}}});
    ExpectRoundTrip(ObjectMeta{.Labels = {{text + longer_key, text}}});
    ExpectRoundTrip(ObjectMeta{.Labels = {{text + escaped_key, text}}});
  }
  EXPECT_EQ(Yaml(TypeMeta{.Kind = "\r\r"}), "kind: \"\\r\\r\"\n");

  for (int depth : {401, 999}) {
    ResourceAction action;
    action.Content.text = nested(depth);
    auto refused = ToYaml(action);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "write yaml failed, content nests deeper than 400 levels");
  }
}

// Invalid UTF-8 is replaced by U+FFFD one per byte, as the JSON writer
// does, in plain and in quoted texts, keys and action content alike, so the
// YAML round trip keeps the JSON form.
TEST(YamlTest, InvalidUtf8IsReplacedAsInJson) {
  for (const std::string text : {"\x01\xff\x93", "\xff\x93", "a\xe2\x82", "\r\xc3", "\xf0\x9f"}) {
    SCOPED_TRACE(testing::PrintToString(text));
    const ObjectMeta meta{.Name = text, .Labels = {{text, text}}};
    const std::string yaml = Yaml(meta);
    auto back = FromYaml<ObjectMeta>(yaml);
    ASSERT_TRUE(back.has_value()) << yaml << back.error();
    EXPECT_EQ(ToJson(*back), ToJson(meta)) << yaml;

    ResourceAction action;
    action.Content.text = "[" + ToJson(TypeMeta{.Kind = text}) + "]";
    auto written = ToYaml(action);
    ASSERT_TRUE(written.has_value()) << written.error();
    auto action_back = FromYaml<ResourceAction>(*written);
    ASSERT_TRUE(action_back.has_value()) << *written << action_back.error();
    EXPECT_EQ(ToJson(*action_back), ToJson(action)) << *written;
  }
  EXPECT_EQ(Yaml(TypeMeta{.Kind = "\x01\xff\x93"}), "kind: \"\\x01\ufffd\ufffd\"\n");
}

// Both YAML writers keep what JSON keeps: noncharacters (which the YAML
// library alone would turn into U+FFFD) in names, label keys and values,
// long keys and action content; and a key that reaches 100 bytes only once
// its invalid bytes are replaced is written in one form on every pass.
TEST(YamlTest, TextsKeepTheirJsonFormThroughBothWriters) {
  const std::string texts[] = {
      "\xef\xbf\xbf",                   // U+FFFF
      "a\xef\xb7\x90z",                 // U+FDD0
      "\xef\xb7\xaf\xef\xbf\xbe",       // U+FDEF U+FFFE
      "\xf4\x8f\xbf\xbf",               // U+10FFFF
      "\xf0\x9f\xbf\xbe \"q\\\" \x01",  // U+1FFFE with quotes, a backslash and a control
      "x\xef\xbf\xbf\xff",              // U+FFFF then an invalid byte
      std::string(98, 'k') + "\xff",    // 100 bytes only after the replacement
      std::string(120, 'k') + "\xef\xbf\xbf",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(testing::PrintToString(text));
    Job job;
    job.TypeMeta.Kind = "Job";
    job.ObjectMeta.Name = text;
    job.ObjectMeta.Labels = {{text, text}, {"plain", text}};
    const std::string json = ToJson(job);

    // The record writer, written twice.
    const std::string first = Yaml(job);
    auto back = FromYaml<Job>(first);
    ASSERT_TRUE(back.has_value()) << first << back.error();
    EXPECT_EQ(ToJson(*back), json) << first;
    EXPECT_EQ(Yaml(*back), first);

    // The details view, read back as a job file is.
    auto details = JsonToYaml(json);
    ASSERT_TRUE(details.has_value()) << details.error();
    auto created = FromYamlDocument<Job>(*details);
    ASSERT_TRUE(created.has_value()) << *details << created.error();
    EXPECT_EQ(ToJson(*created), json) << *details;
    EXPECT_EQ(JsonToYaml(ToJson(*created)), details);

    // Action content, always quoted.
    ResourceAction action;
    action.Content.text = "[" + ToJson(TypeMeta{.Kind = text}) + "]";
    const std::string content = Yaml(action);
    auto action_back = FromYaml<ResourceAction>(content);
    ASSERT_TRUE(action_back.has_value()) << content << action_back.error();
    EXPECT_EQ(ToJson(*action_back), ToJson(action)) << content;
  }
  EXPECT_EQ(Yaml(TypeMeta{.Kind = "a\xef\xbf\xbf\""}), "kind: \"a\\uFFFF\\\"\"\n");
}

// U+2028 and U+2029 are line breaks to a YAML 1.1 reader: neither writer
// leaves them raw, in a plain or a quoted text, and both read back.
TEST(YamlTest, LineAndParagraphSeparatorsAreEscaped) {
  const std::string texts[] = {
      "bidi\xe2\x80\xa8name",          // U+2028
      "\xe2\x80\xa9",                  // U+2029 alone
      "a\xe2\x80\xa8\xe2\x80\xa9\"b",  // both, with a quote
      "true\xe2\x80\xa8",              // reads as another type before the separator
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(testing::PrintToString(text));
    Job job;
    job.TypeMeta.Kind = "Job";
    job.ObjectMeta.Name = text;
    job.ObjectMeta.Labels = {{text, text}, {"plain", text}};
    const std::string json = ToJson(job);
    const std::string record = Yaml(job);
    EXPECT_EQ(record.find("\xe2\x80\xa8"), std::string::npos) << record;
    EXPECT_EQ(record.find("\xe2\x80\xa9"), std::string::npos) << record;
    auto back = FromYaml<Job>(record);
    ASSERT_TRUE(back.has_value()) << record << back.error();
    EXPECT_EQ(ToJson(*back), json) << record;

    auto details = JsonToYaml(json);
    ASSERT_TRUE(details.has_value()) << details.error();
    EXPECT_EQ(details->find("\xe2\x80\xa8"), std::string::npos) << *details;
    EXPECT_EQ(details->find("\xe2\x80\xa9"), std::string::npos) << *details;
    auto created = FromYamlDocument<Job>(*details);
    ASSERT_TRUE(created.has_value()) << *details << created.error();
    EXPECT_EQ(ToJson(*created), json) << *details;
  }
  EXPECT_EQ(Yaml(TypeMeta{.Kind = "a\xe2\x80\xa8"
                                  "b"}),
            "kind: \"a\\u2028b\"\n");
}

}  // namespace
}  // namespace quellith::v1
