// The JSON text of every record kind, exactly as other programs and the
// tables read it, and the reading rules.
#include "pkg/api/v1/json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pkg/api/v1/types.h"
#include "test/assert_ok.h"
#include "test/values.h"

namespace quellith::v1 {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

using fixtures::Q;
using fixtures::T;

template <class R>
R Read(const std::string& text) {
  auto value = FromJson<R>(text);
  EXPECT_TRUE(value.has_value()) << text << ": " << (value ? "" : value.error().text());
  return value.value_or(R{});
}

// Writes, then reads back and compares, so that every example also checks
// the round trip.
template <class R>
void ExpectJson(const R& value, const std::string& want) {
  const std::string text = ToJson(value);
  EXPECT_EQ(text, want);
  auto back = FromJson<R>(text);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, value) << text;
  EXPECT_EQ(ToJson(*back), want);
}

TEST(JsonTest, EmptyRecordsKeepAlwaysKeysAndRecordFields) {
  const struct {
    const char* kind;
    std::string text;
    const char* want;
  } cases[] = {
      {"NodeResource", ToJson(NodeResource{}), R"({"metadata":{},"spec":{},"status":{}})"},
      {"Device", ToJson(Device{}), R"({"metadata":{},"spec":{},"status":{}})"},
      {"Job", ToJson(Job{}), R"({"metadata":{},"spec":{},"status":{}})"},
      {"Task", ToJson(Task{}), R"({"metadata":{},"spec":{},"status":{}})"},
      {"Token", ToJson(Token{}), R"({"metadata":{},"spec":{},"status":{}})"},
      {"Networking", ToJson(Networking{}), R"({"metadata":{},"spec":{},"status":{}})"},
      {"Node", ToJson(Node{}), R"({"ip":"","node_type":""})"},
      {"NodeCommon", ToJson(NodeCommon{}), R"({"ip":"","node_type":"","host_name":""})"},
      {"ResourceAction", ToJson(ResourceAction{}), "{}"},
      {"AlertEmail", ToJson(AlertEmail{}), R"({"sender":"","token":"","receviers":null})"},
      {"TritonNode", ToJson(TritonNode{}), R"({"application":"","localIp":"","remoteIp":""})"},
      {"UserForm", ToJson(UserForm{}), R"({"userName":"","password":""})"},
      {"ResourceSets", ToJson(ResourceSets{}), "{}"},
      {"ListNodesApiResponse", ToJson(ListNodesApiResponse{}), R"({"numbers":0,"list":[]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.want) << c.kind;
}

TEST(JsonTest, NodeResource) {
  NodeResource node;
  node.TypeMeta.Kind = "Node";
  node.ObjectMeta.Name = "10.0.0.1";
  node.ObjectMeta.ResourceVersion = 1714557600123;
  node.ObjectMeta.Labels = {{"b", "2"}, {"a", "<x&y>"}};
  node.Spec.IP = "10.0.0.1";
  node.Spec.NodeType = "server";
  node.Spec.Reserved = ResourceSets{.CPU = Q("500m"), .Memory = Q("1Gi")};
  node.Status.Capacity = ResourceSets{
      .CPU = Q("4"),
      .Memory = Q("16Gi"),
      .Devices = {
          DeviceInfo{.Type = "GPU", .Factory = "acme", .Core = Q("2"), .DeviceMemory = Q("8Gi")}}};
  node.Status.Available = ResourceSets{};
  node.Status.Utilization = ResourcesUtil{
      .CpuUtil = 12.5, .DevicesUtil = {DeviceUtil{.Type = "GPU", .Uuid = "u-1", .CoreUtil = 30}}};
  node.Status.State = "Running";
  node.Status.Models = {"resnet"};
  ExpectJson(
      node,
      R"({"kind":"Node","metadata":{"name":"10.0.0.1","resourceVersion":1714557600123,)"
      R"("labels":{"a":"\u003cx\u0026y\u003e","b":"2"}},)"
      R"("spec":{"ip":"10.0.0.1","nodeType":"server","reserved":{"cpu":"500m","memory":"1Gi"}},)"
      R"("status":{"capacity":{"cpu":"4","memory":"16Gi","devices":[{"type":"GPU","factory":"acme",)"
      R"("core":"2","deviceMemory":"8Gi"}]},"available":{},)"
      R"("utilization":{"cpuUtil":12.5,"devicesUtil":[{"type":"GPU","uuid":"u-1","coreUtil":30}]},)"
      R"("state":"Running","models":["resnet"]}})");
}

TEST(JsonTest, DeviceWritesPresentEmptyFields) {
  Device device;
  device.TypeMeta.Kind = "Device";
  device.ObjectMeta.Name = "GPU-1";
  device.Status.Uuid = "GPU-1";
  device.Status.Type = "npu";
  device.Status.Vender = Vender{.Factory = "acme"};
  device.Status.IP = "";
  device.Status.Platform = Platform{};
  device.Status.DeviceMemory =
      v1::DeviceMemory{.Capacity = "32Gi", .Available = "30Gi", .Usage = ""};
  device.Status.DeviceUtil = DeviceUtilOut{.CoreUtil = "5"};
  device.Status.State = "Running";
  device.Status.Timestamp = Timestamp{.CreatedTime = T("2024-05-01T10:00:00.123000+08:00")};
  ExpectJson(device,
             R"({"kind":"Device","metadata":{"name":"GPU-1"},"spec":{},"status":{"uuid":"GPU-1",)"
             R"("type":"npu","vender":{"factory":"acme"},"ip":"","platform":{},)"
             R"("deviceMemory":{"capacity":"32Gi","available":"30Gi","usage":""},)"
             R"("deviceUtil":{"coreUtil":"5"},"status":"Running",)"
             R"("timestamp":{"createdTime":"2024-05-01T10:00:00.123+08:00"}}})");
}

TEST(JsonTest, Job) {
  Job job;
  job.TypeMeta.Kind = "Job";
  job.ObjectMeta.Name = "train<1>";
  job.ObjectMeta.Labels = {{"team", "a&b"}};
  job.Spec.Requests = ResourceSets{
      .CPU = Q("2"),
      .Memory = Q("4Gi"),
      .Devices = {
          DeviceInfo{.Type = "GPU", .Factory = "acme", .Core = Q("1"), .DeviceMemory = Q("8Gi")}}};
  job.Spec.Model = "resnet";
  job.Spec.Restrictions = {Restriction{.Conditions = {{"zone", "b"}, {"arch", "arm64"}}}};
  job.Spec.Tolerations = {{"k", "v"}};
  job.Spec.Affinity = {{"affinity.scheduling.example.io/required-local-node", "true"}};
  job.Status.State = "Running";
  job.Status.ScheduleResult = {ScheduleInfo{
      .TaskName = "train<1>-0", .IP = "10.0.0.2", .Resources = ResourceSets{.CPU = Q("500m")}}};
  job.Status.Timestamp = Timestamp{.CreatedTime = T("2024-01-02T03:04:05Z"),
                                   .UpdatedTime = T("2024-01-02T03:04:05.000000001Z")};
  ExpectJson(
      job,
      R"({"kind":"Job","metadata":{"name":"train\u003c1\u003e","labels":{"team":"a\u0026b"}},)"
      R"("spec":{"requests":{"cpu":"2","memory":"4Gi","devices":[{"type":"GPU","factory":"acme",)"
      R"("core":"1","deviceMemory":"8Gi"}]},"model":"resnet",)"
      R"("restrictions":[{"conditions":{"arch":"arm64","zone":"b"}}],"tolerations":{"k":"v"},)"
      R"("affinity":{"affinity.scheduling.example.io/required-local-node":"true"}},)"
      R"("status":{"state":"Running","scheduleResult":[{"taskName":"train\u003c1\u003e-0",)"
      R"("ip":"10.0.0.2","resources":{"cpu":"500m"}}],)"
      R"("timestamp":{"createdTime":"2024-01-02T03:04:05Z",)"
      R"("updatedTime":"2024-01-02T03:04:05.000000001Z"}}})");
}

TEST(JsonTest, Task) {
  Task task;
  task.TypeMeta.Kind = "Task";
  task.ObjectMeta.Name = "job-0";
  task.ObjectMeta.ResourceVersion = 7;
  task.Spec.Requests = ResourceSets{};
  task.Spec.Restrictions = {Restriction{}};
  task.Status.State = "Running";
  task.Status.HostIp = "10.0.0.2";
  task.Status.Owner = Owner{.JobName = "job", .TaskNums = 1, .HostIps = {"10.0.0.2"}};
  ExpectJson(task, R"({"kind":"Task","metadata":{"name":"job-0","resourceVersion":7},)"
                   R"("spec":{"requests":{},"restrictions":[{}]},)"
                   R"("status":{"state":"Running","hostIp":"10.0.0.2",)"
                   R"("owner":{"jobName":"job","taskNums":1,"hostIps":["10.0.0.2"]}}})");

  task.Status.Owner = Owner{};
  EXPECT_THAT(ToJson(task), HasSubstr(R"("owner":{})"));
}

TEST(JsonTest, Token) {
  Token token;
  token.TypeMeta.Kind = "Token";
  token.ObjectMeta.Name = "tok";
  token.Status.UserName = "admin";
  token.Status.Token = "abc.def";
  token.Status.DurationTime = "24h";
  token.Status.ExpiredTime = T("2024-06-01T00:00:00+02:00");
  ExpectJson(
      token,
      R"({"kind":"Token","metadata":{"name":"tok"},"spec":{},"status":{"userName":"admin",)"
      R"("token":"abc.def","durationTime":"24h","expiredTime":"2024-06-01T00:00:00+02:00"}})");
}

TEST(JsonTest, NetworkingKeepsLeaderOrderZero) {
  const NetworkingNode leader{.NodeIP = "10.0.0.1",
                              .NodeType = "server",
                              .State = "Ready",
                              .Ready = "4/4",
                              .RelativeOrder = 0};
  Networking networking;
  networking.TypeMeta.Kind = "Networking";
  networking.Status.Total = 2;
  networking.Status.Leader = leader;
  networking.Status.Nodes = {
      leader, NetworkingNode{.NodeIP = "10.0.0.2", .Resaon = "down", .RelativeOrder = 1}};
  ExpectJson(
      networking,
      R"({"kind":"Networking","metadata":{},"spec":{},"status":{"total":2,)"
      R"("leader":{"nodeIp":"10.0.0.1","nodeType":"server","state":"Ready","ready":"4/4",)"
      R"("relativeOrder":0},"nodes":[{"nodeIp":"10.0.0.1","nodeType":"server","state":"Ready",)"
      R"("ready":"4/4","relativeOrder":0},{"nodeIp":"10.0.0.2","reason":"down","relativeOrder":1}]}})");
}

TEST(JsonTest, NodeCommonInlinesItsNode) {
  NodeCommon member;
  member.Node = Node{.IP = "10.0.0.3", .NodeType = "end-side"};
  member.Status = "";
  member.LastVersion = 0;
  member.LastAction = kActionDelete;
  ExpectJson(member, R"({"ip":"10.0.0.3","node_type":"end-side","host_name":"","status":"",)"
                     R"("last_version":0,"last_action":1})");

  member.HostName = "edge-1";
  member.Status = "Ready";
  member.Ready = "4/4";
  member.Reason = "ok";
  member.VerificationCode = "0042";
  member.LastVersion = 1714557600123;
  member.User = "admin";
  ExpectJson(
      member,
      R"({"ip":"10.0.0.3","node_type":"end-side","host_name":"edge-1","status":"Ready",)"
      R"("ready":"4/4","reason":"ok","verification_code":"0042","last_version":1714557600123,)"
      R"("last_action":1,"user":"admin"})");
}

TEST(JsonTest, ResourceActionCarriesCanonicalContent) {
  auto action = Read<ResourceAction>(
      R"({"action":"merge","kind":"Node","name":"10.0.0.1","fieldPath":"metadata.labels",)"
      R"("content":{"b":1,"a":[true,null,"<"],"c":{"y":0.5,"x":"&"}}})");
  EXPECT_EQ(action.Content.text, R"({"a":[true,null,"\u003c"],"b":1,"c":{"x":"\u0026","y":0.5}})");
  ExpectJson(action,
             R"({"action":"merge","kind":"Node","name":"10.0.0.1","fieldPath":"metadata.labels",)"
             R"("content":{"a":[true,null,"\u003c"],"b":1,"c":{"x":"\u0026","y":0.5}}})");

  EXPECT_TRUE(Read<ResourceAction>(R"({"content":null})").Content.empty());
  EXPECT_EQ(Read<ResourceAction>(R"({"content":"all"})").Content.text, R"("all")");
  EXPECT_EQ(Read<ResourceAction>(R"({"content":["a","b"]})").Content.text, R"(["a","b"])");
}

TEST(JsonTest, AlertEmailTritonNodeUserForm) {
  ExpectJson(AlertEmail{.Sender = "a@x.io",
                        .EmailToken = "secret",
                        .Receviers = std::vector<std::string>{},
                        .Port = 465},
             R"({"sender":"a@x.io","token":"secret","receviers":[],"port":465})");
  ExpectJson(
      AlertEmail{.Sender = "a@x.io",
                 .EmailToken = "t",
                 .Receviers = std::vector<std::string>{"b@x.io"},
                 .CcReceviers = {"c@x.io"},
                 .Server = "smtp.x.io"},
      R"({"sender":"a@x.io","token":"t","receviers":["b@x.io"],"cc":["c@x.io"],"server":"smtp.x.io"})");
  ExpectJson(TritonNode{.Application = "triton", .LocalIp = "10.0.0.1", .RemoteIp = "10.0.0.2"},
             R"({"application":"triton","localIp":"10.0.0.1","remoteIp":"10.0.0.2"})");
  ExpectJson(UserForm{.UserName = "admin", .Password = "p&ssw0rd", .TokenExpiredTime = "24h"},
             R"({"userName":"admin","password":"p\u0026ssw0rd","tokenExpiredTime":"24h"})");
}

TEST(JsonTest, ListReply) {
  ListNodesApiResponse reply;
  reply.Nums = 1;
  reply.List.resize(1);
  reply.List[0].TypeMeta.Kind = "Node";
  reply.List[0].ObjectMeta.Name = "a";
  ExpectJson(
      reply,
      R"({"numbers":1,"list":[{"kind":"Node","metadata":{"name":"a"},"spec":{},"status":{}}]})");
}

TEST(JsonTest, TextsAndNumbersAreWrittenAsTheyAreEverywhere) {
  const struct {
    std::string text;
    const char* want;
  } cases[] = {
      // Control characters, quotes, the HTML-sensitive three, line separators.
      {ToJson(std::string("a\"b\\c\n\t\x01<>&\u2028")),
       R"("a\"b\\c\n\t\u0001\u003c\u003e\u0026\u2028")"},
      // Invalid UTF-8 is replaced, valid multi-byte text kept.
      {ToJson(std::string("a\xff") + "b\xc3\xa9"), "\"a\\ufffdb\xc3\xa9\""},
      {ToJson(ResourcesUtil{.CpuUtil = 0.1, .MemUtil = 33.333333333333336}),
       R"({"cpuUtil":0.1,"memUtil":33.333333333333336})"},
      {ToJson(ResourcesUtil{.CpuUtil = 1e-7, .MemUtil = 1e21}),
       R"({"cpuUtil":1e-7,"memUtil":1e+21})"},
      {ToJson(ResourcesUtil{.CpuUtil = -2, .MemUtil = 100}), R"({"cpuUtil":-2,"memUtil":100})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.want);
}

TEST(JsonTest, KeysMatchExactlyFirstThenInAnyCase) {
  auto job =
      Read<Job>(R"({"KIND":"Job","MetaData":{"Name":"j","RESOURCEVERSION":5},"Spec":{"Model":"m",)"
                R"("REQUESTS":{"Cpu":"1"}}})");
  EXPECT_EQ(job.TypeMeta.Kind, "Job");
  EXPECT_EQ(job.ObjectMeta.Name, "j");
  EXPECT_EQ(job.ObjectMeta.ResourceVersion, 5);
  EXPECT_EQ(job.Spec.Model, "m");
  ASSERT_TRUE(job.Spec.Requests && job.Spec.Requests->CPU);
  EXPECT_EQ(job.Spec.Requests->CPU->String(), "1");

  EXPECT_EQ(Read<Job>(R"({"metadata":{"NAME":"upper","name":"exact"}})").ObjectMeta.Name, "exact");
  EXPECT_EQ(Read<Job>(R"({"metadata":{"name":"exact","Name":"upper"}})").ObjectMeta.Name, "exact");
  // The keys of a map are data, not field names: kept as written.
  EXPECT_EQ(Read<Job>(R"({"metadata":{"labels":{"A":"1","a":"2"}}})").ObjectMeta.Labels,
            (Labels{{"A", "1"}, {"a", "2"}}));
}

TEST(JsonTest, UnknownKeysAreIgnoredAndNullAccepted) {
  auto node = Read<NodeResource>(
      R"({"kind":"Node","extra":{"deep":[1,2]},"metadata":{"zzz":1,"name":"n"},)"
      R"("spec":{"reserved":null,"ip":null},"status":{"capacity":{"cpu":null,"memory":"1Gi"},)"
      R"("models":null,"state":null,"utilization":null}})");
  EXPECT_EQ(node.TypeMeta.Kind, "Node");
  EXPECT_EQ(node.ObjectMeta.Name, "n");
  EXPECT_FALSE(node.Spec.Reserved.has_value());
  EXPECT_EQ(node.Spec.IP, "");
  ASSERT_TRUE(node.Status.Capacity.has_value());
  EXPECT_FALSE(node.Status.Capacity->CPU.has_value());
  EXPECT_EQ(node.Status.Capacity->Memory, Q("1Gi"));
  EXPECT_FALSE(node.Status.Utilization.has_value());

  EXPECT_EQ(Read<NodeResource>("null"), NodeResource{});
  EXPECT_EQ(Read<NodeResource>(R"({"metadata":null,"spec":null,"status":null})"), NodeResource{});
}

TEST(JsonTest, PresentEmptyValuesStayPresentWhenRead) {
  auto device = Read<Device>(R"({"status":{"uuid":"","vender":{},"platform":{"runtime":""}}})");
  EXPECT_EQ(device.Status.Uuid, std::optional<std::string>(""));
  EXPECT_EQ(device.Status.Vender, std::optional<Vender>(Vender{}));
  ASSERT_TRUE(device.Status.Platform.has_value());
  EXPECT_EQ(device.Status.Platform->Runtime, std::optional<std::string>(""));
  EXPECT_FALSE(device.Status.Type.has_value());

  auto email = Read<AlertEmail>(R"({"receviers":[]})");
  EXPECT_EQ(email.Receviers, std::optional<std::vector<std::string>>(std::vector<std::string>{}));
  EXPECT_FALSE(Read<AlertEmail>(R"({"receviers":null})").Receviers.has_value());
}

TEST(JsonTest, JobRestrictionsTravelOnlyUnderThePluralKey) {
  EXPECT_TRUE(Read<Job>(R"({"spec":{"restriction":[{"conditions":{"a":"b"}}]}})")
                  .Spec.Restrictions.empty());
  EXPECT_EQ(Read<Job>(R"({"spec":{"restrictions":[{"conditions":{"a":"b"}}]}})").Spec.Restrictions,
            (std::vector<Restriction>{Restriction{.Conditions = {{"a", "b"}}}}));
}

TEST(JsonTest, QuantitiesReadFromTextNumberOrNull) {
  auto amount = Read<ResourceSets>(R"({"cpu":2,"memory":" 4Gi ","storage":1.5})");
  EXPECT_EQ(amount.CPU, Q("2"));
  EXPECT_EQ(amount.Memory, Q("4Gi"));
  ASSERT_TRUE(amount.Storage.has_value());
  EXPECT_EQ(amount.Storage->String(), "1500m");
  EXPECT_EQ(ToJson(amount), R"({"cpu":"2","memory":"4Gi","storage":"1500m"})");
}

TEST(JsonTest, WrongKindsAreRefusedNamingTheField) {
  const struct {
    const char* text;
    const char* field;
  } cases[] = {
      {R"({"metadata":{"resourceVersion":"12"}})", "field metadata.resourceVersion: "},
      {R"({"metadata":{"resourceVersion":1.5}})", "field metadata.resourceVersion: "},
      {R"({"metadata":{"labels":{"a":1}}})", "field metadata.labels.a: "},
      {R"({"metadata":[]})", "field metadata: "},
      {R"({"spec":{"ip":5}})", "field spec.ip: "},
      {R"({"spec":{"reserved":"2"}})", "field spec.reserved: "},
      {R"({"status":{"models":"m"}})", "field status.models: "},
      {R"({"status":{"models":["a",1]}})", "field status.models[1]: "},
      {R"({"status":{"capacity":{"cpu":"two"}}})", "field status.capacity.cpu: "},
      {R"({"status":{"capacity":{"cpu":true}}})", "field status.capacity.cpu: "},
      {R"({"status":{"capacity":{"devices":[{"core":"1"},{"core":true}]}}})",
       "field status.capacity.devices[1].core: "},
      {R"({"status":{"utilization":{"cpuUtil":"1"}}})", "field status.utilization.cpuUtil: "},
      {R"({"status":{"timestamp":{"createdTime":"yesterday"}}})",
       "field status.timestamp.createdTime: "},
  };
  for (const auto& c : cases) {
    auto node = FromJson<NodeResource>(c.text);
    ASSERT_FALSE(node.has_value()) << c.text;
    EXPECT_THAT(node.error(), StartsWith(std::string("json: ") + c.field)) << c.text;
  }

  auto member = FromJson<NodeCommon>(R"({"last_action":1099511627776})");
  ASSERT_FALSE(member.has_value());
  EXPECT_THAT(member.error(), HasSubstr("last_action"));
  auto malformed = FromJson<NodeResource>(R"({"kind":)");
  ASSERT_FALSE(malformed.has_value());
  EXPECT_THAT(malformed.error(), StartsWith("json: "));
  EXPECT_FALSE(FromJson<NodeResource>("").has_value());
  EXPECT_FALSE(FromJson<NodeResource>(R"({"kind":"Node"} trailing)").has_value());
}

TEST(JsonTest, CanonicalJsonSortsKeysAndEscapes) {
  auto text = CanonicalJson(R"( { "b" : [ 1 , 2.50 ] , "a" : "<&>" } )");
  ASSERT_TRUE(fixtures::IsOk(text));
  EXPECT_EQ(*text, R"({"a":"\u003c\u0026\u003e","b":[1,2.5]})");
  EXPECT_FALSE(CanonicalJson("{").has_value());
}

// A second pass over canonical text gives the same text, negative zero
// included (it would otherwise become the integer 0).
TEST(JsonTest, CanonicalJsonIsStable) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"-0.0", "0"},
      {"[-0.0,-0e5,0.0]", "[0,0,0]"},
      {"-0", "0"},
      {"-1.5e-7", "-1.5e-7"},
      {"1e21", "1e+21"},
      {"{\"a\":-0.0}", "{\"a\":0}"},
      {"\"\xef\xbf\xbd\\ufffd\"", "\"\\ufffd\\ufffd\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto once = CanonicalJson(c.in);
    ASSERT_TRUE(once.has_value()) << once.error();
    EXPECT_EQ(*once, c.out);
    EXPECT_EQ(CanonicalJson(*once).value_or("refused"), *once);
  }
}

// A NUL byte is no end of input: whatever follows a value is refused, as any
// other trailing text is, and a raw NUL is refused inside a text too.
TEST(JsonTest, TextAfterTheValueIsRefusedNulIncluded) {
  using namespace std::string_literals;
  for (const std::string& text : {"{\"a\":1}\0"s, "{\"a\":1}\0garbage"s, "{\"a\":1} x"s, "\0"s,
                                  "\"a\0b\""s, "{\"kind\":\"Job\"}\0{\"kind\":\"Node\"}"s}) {
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_FALSE(CanonicalJson(text).has_value());
    EXPECT_FALSE(FromJson<Job>(text).has_value());
  }
  EXPECT_EQ(CanonicalJson("\"a\\u0000b\"").value_or("refused"), "\"a\\u0000b\"");
}

// Any-value fields are re-written level by level: a body nested without
// bound is refused instead of exhausting the stack.
TEST(JsonTest, NestingIsBounded) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const std::string deepest_allowed = nested(1000);
  EXPECT_EQ(CanonicalJson(deepest_allowed).value_or("refused"), deepest_allowed);
  // The action's own object is the first level.
  auto action = FromJson<ResourceAction>(R"({"content":)" + nested(999) + "}");
  ASSERT_TRUE(action) << action.error();
  EXPECT_EQ(action->Content.text, nested(999));
  // Brackets inside texts are not nesting.
  const std::string brackets = "\"" + std::string(5000, '[') + "\\\"{\"";
  EXPECT_TRUE(fixtures::IsOk(CanonicalJson(brackets)));

  for (int depth : {1001, 200000}) {
    SCOPED_TRACE(depth);
    EXPECT_EQ(CanonicalJson(nested(depth)).error(), "json: exceeded max depth");
    auto refused = FromJson<ResourceAction>(R"({"content":)" + nested(depth) + "}");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "json: exceeded max depth");
    EXPECT_FALSE(FromJson<ResourceAction>(std::string(depth, '{')).has_value());
  }
}

}  // namespace
}  // namespace quellith::v1
