#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/api/v1/converters.h"
#include "pkg/api/v1/settings.h"
#include "pkg/api/v1/testing/filled_row.h"
#include "pkg/manager/filled_rows.h"
#include "pkg/manager/local_test_bed.h"
#include "util/log/log_capture.h"

namespace quellith::manager {
namespace {

using testing::Bed;
using testing::Gpu;
using ::testing::HasSubstr;
using testing::kResources;
using ::testing::Not;
using testing::TextData;
using v1::testing::Full;

std::string Route(const std::string& name) { return std::string(kResources) + name; }

template <class Row>
std::vector<Row> Posted(const Bed& bed, const std::string& route) {
  auto requests = bed.To(route);
  if (requests.empty()) return {};
  auto rows = v1::FromJson<std::vector<Row>>(requests.back().body);
  EXPECT_TRUE(rows.has_value());
  return rows.value_or(std::vector<Row>{});
}

v1::Labels LabelsOf(const std::optional<std::string>& text) {
  if (!text || *text == "null") return {};
  return v1::ConvertString2Labels(*text).value_or(v1::Labels{{"unreadable", *text}});
}

v1::DBResourceAction Action(uint64_t id, std::string op, std::string content,
                            std::string path = "metadata.labels") {
  v1::DBResourceAction action;
  action.ID = id;
  action.Action = std::move(op);
  action.Kind = "Node";
  action.Name = testing::kNodeIp;
  action.FieldPath = std::move(path);
  action.Content = std::move(content);
  return action;
}

v1::DBNodeInfo Row(v1::Labels labels, std::optional<std::string> taints = std::nullopt) {
  v1::DBNodeInfo row;
  row.IP = testing::kNodeIp;
  row.NodeType = "server";
  row.Models = "[]";
  row.Labels = v1::ConvertLabels2String(labels);
  row.Taints = std::move(taints);
  row.Message = "";
  return row;
}

TEST(SyncNodeResource, ChoosesMergesAndWritesTheRow) {
  const std::string models_key = "ai-framework." + v1::LabelDomain() + "/models";
  const std::string ip_key = v1::LabelDomain() + "/node-ip";
  struct Case {
    const char* name;
    std::optional<v1::DBNodeInfo> stored;
    std::optional<v1::DBNodeInfo> fresh;
    std::optional<std::string> error;
    std::vector<v1::DBResourceAction> actions;
    bool model_enable = true;
    bool written = true;
    std::string status;
    std::string reason;
    v1::Labels labels;
    std::optional<std::string> taints;
    std::string message;
    std::optional<std::string> models;
  };
  v1::DBNodeInfo stored =
      Row({{ip_key, "old"}, {"user", "x"}, {models_key, "[\"m\"]"}}, R"({"t":"NoSchedule"})");
  stored.ID = 7;
  stored.Status = "Running";
  stored.Message = "old message";
  stored.Capacity = R"({"cpu":"4"})";
  const v1::DBNodeInfo fresh = Row({{ip_key, "127.0.0.1"}, {models_key, "[]"}});
  const std::vector<Case> cases = {
      {.name = "a new node",
       .fresh = fresh,
       .status = "Running",
       .labels = {{ip_key, "127.0.0.1"}, {models_key, "[]"}},
       .models = "[]"},
      {.name = "a failed collection writes the stored row back",
       .stored = stored,
       .error = "collect node models info failed, down",
       .status = "Failed",
       .reason = "collect node models info failed, down",
       .labels = {{ip_key, "old"}, {"user", "x"}, {models_key, "[\"m\"]"}},
       .taints = R"({"t":"NoSchedule"})",
       .models = "[]"},
      {.name = "a user label survives, the agent's own value wins",
       .stored = stored,
       .fresh = fresh,
       .status = "Running",
       .labels = {{ip_key, "127.0.0.1"}, {"user", "x"}, {models_key, "[]"}},
       .taints = R"({"t":"NoSchedule"})",
       .models = "[]"},
      {.name = "delete with all",
       .stored = stored,
       .fresh = fresh,
       .actions = {Action(3, "delete", "all")},
       .status = "Running",
       .labels = {},
       .taints = R"({"t":"NoSchedule"})"},
      {.name = "set replaces the map",
       .stored = stored,
       .fresh = fresh,
       .actions = {Action(3, "set", R"({"only":"1"})")},
       .status = "Running",
       .labels = {{"only", "1"}},
       .taints = R"({"t":"NoSchedule"})"},
      {.name = "an unknown operation fails alone",
       .fresh = fresh,
       .actions = {Action(3, "replace", R"({"a":"1"})"), Action(4, "add", R"({"b":"2"})")},
       .status = "Running",
       .labels = {{ip_key, "127.0.0.1"}, {models_key, "[]"}, {"b", "2"}},
       .taints = "null",
       .message = "update node labels failed, patch actions to node error: action=" +
                  v1::ToJson(Action(3, "replace", R"({"a":"1"})")) +
                  " convert opration error, Unsupport action."},
      {.name = "the models label goes when model collection is off",
       .stored = stored,
       .error = "x",
       .model_enable = false,
       .status = "Failed",
       .reason = "x",
       .labels = {{ip_key, "old"}, {"user", "x"}},
       .taints = R"({"t":"NoSchedule"})",
       .models = "[]"},
      {.name = "no stored row and a failed collection: nothing written",
       .error = "x",
       .actions = {Action(3, "add", R"({"a":"1"})")},
       .written = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bed bed;
    bed.model = c.model_enable;
    if (c.stored) {
      bed.api.Reply(Route("nodes"), 200,
                    TextData(v1::ToJson(std::vector<v1::DBNodeInfo>{*c.stored})));
    }
    if (!c.actions.empty()) bed.api.Reply(Route("actions"), 200, TextData(v1::ToJson(c.actions)));
    ResourceManager worker = bed.Worker();
    ASSERT_TRUE(syncNodeResource(worker, c.fresh, c.error));
    auto rows = Posted<v1::DBNodeInfo>(bed, "nodes/sync");
    auto handed_back = Posted<v1::DBResourceAction>(bed, "actions/sync");
    if (!c.written) {
      EXPECT_TRUE(rows.empty());
      EXPECT_TRUE(handed_back.empty());
      continue;
    }
    ASSERT_EQ(rows.size(), 1u);
    const v1::DBNodeInfo& row = rows[0];
    EXPECT_EQ(row.Status, c.status);
    EXPECT_EQ(row.Reason, c.reason);
    EXPECT_EQ(LabelsOf(row.Labels), c.labels);
    EXPECT_EQ(row.Taints, c.taints);
    EXPECT_EQ(row.Message, c.message);
    EXPECT_EQ(row.Models, c.models);
    EXPECT_TRUE(row.ResourceVersion.has_value());
    if (c.error) {
      EXPECT_EQ(row.Capacity, stored.Capacity);
    }
    // The actions go back as read, ids included.
    EXPECT_EQ(handed_back, c.actions);
    auto reads = bed.To("actions");
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].params.find("kind")->second, "Node");
    EXPECT_EQ(reads[0].params.find("synced")->second, "false");
    EXPECT_EQ(reads[0].params.find("name")->second, testing::kNodeIp);
  }
}

// The node's action rows with every column set go back to the action sync
// route whole: the agent decodes the listing into the one action row and
// re-encodes it, so no column is dropped on the way.
TEST(SyncNodeResource, EveryStoredColumnOfAnActionGoesBack) {
  Bed bed;
  const std::string rows = v1::ToJson(std::vector{Full<v1::DBResourceAction>()});
  bed.api.Reply(Route("actions"), 200, TextData(rows));
  ResourceManager worker = bed.Worker();
  ASSERT_TRUE(syncNodeResource(worker, Row({{"zone", "a"}}), std::nullopt));
  const nlohmann::json sent = nlohmann::json::parse(rows)[0];
  EXPECT_GE(sent.size(), 4u);
  auto handed_back = bed.To("actions/sync");
  ASSERT_EQ(handed_back.size(), 1u);
  EXPECT_THAT(filled::LostKeys(sent, nlohmann::json::parse(handed_back[0].body)[0]),
              ::testing::IsEmpty());
}

TEST(SyncNodeResource, ReadFailuresWriteNothing) {
  struct Case {
    const char* name;
    std::string route;
    int status;
    std::string body;
    std::string error_prefix;
  };
  const std::vector<Case> cases = {
      {"stored row unreadable", "nodes", 200, TextData("[1]"),
       "get nodes info from database failed, parse string to dbnode failed, "},
      {"stored row not a JSON text", "nodes", 200, clientset::testing::OkEnvelope("[]"),
       "get nodes info from database failed, getNodeInfoFromDB recovered from panic while "
       "parsing JSON: "},
      {"actions down", "actions", 500, clientset::testing::ErrorEnvelope(500, "no"),
       "get actions for node resource from database failed, get actions from db failed, "},
      {"actions unreadable", "actions", 200, TextData("{}"),
       "get actions for node resource from database failed, parse string to actions failed, "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bed bed;
    bed.api.Reply(Route(c.route), c.status, c.body);
    ResourceManager worker = bed.Worker();
    auto synced = syncNodeResource(worker, Row({}), std::nullopt);
    ASSERT_FALSE(synced);
    EXPECT_THAT(synced.error(), ::testing::StartsWith(c.error_prefix));
    EXPECT_TRUE(bed.To("nodes/sync").empty());
  }
}

TEST(PatchActionToNodeResource, OperationsAndContents) {
  const v1::Labels start = {{"a", "1"}, {"b", "2"}};
  struct Case {
    const char* name;
    v1::DBResourceAction action;
    v1::Labels labels;    // afterwards
    std::string failure;  // "" for success; the text after "action=<json> "
  };
  const std::vector<Case> cases = {
      {"add", Action(1, "add", R"({"b":"9","c":"3"})"), {{"a", "1"}, {"b", "9"}, {"c", "3"}}},
      {"merge", Action(1, "merge", R"({"c":"3"})"), {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
      {"set", Action(1, "set", R"({"c":"3"})"), {{"c", "3"}}},
      {"update is set", Action(1, "update", R"({"c":"3"})"), {{"c", "3"}}},
      {"delete by map", Action(1, "delete", R"({"a":"x"})"), {{"b", "2"}}},
      {"delete by list", Action(1, "delete", R"(["b"])"), {{"a", "1"}}},
      {"delete with empty", Action(1, "delete", ""), {}},
      {"delete with nil", Action(1, "delete", "nil"), {}},
      {"delete with null", Action(1, "delete", "null"), {}},
      {"delete with all", Action(1, "delete", "all"), {}},
      {"a list with add", Action(1, "add", R"(["a"])"), start, "patch content to node failed, "},
      {"all with set", Action(1, "set", "all"), start, "patch content to node failed, "},
      {"another case", Action(1, "Add", R"({"c":"3"})"), start,
       "convert opration error, Unsupport action."},
      {"a list of numbers", Action(1, "delete", "[1,2]"), start,
       "convert content error, string cannot convert to []string or map[string]string."},
      {"no field path", Action(1, "add", R"({"c":"3"})", ""), start,
       "opration or field path is nil."},
      {"another field path", Action(1, "add", R"({"c":"3"})", "spec.ip"), start,
       "patch content to node failed, action's field path error, only support metadata.labels."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Patched got = patchActionToNodeResource(Row(start), {c.action});
    EXPECT_EQ(LabelsOf(got.row.Labels), c.labels);
    if (c.failure.empty()) {
      EXPECT_FALSE(got.error) << *got.error;
    } else {
      ASSERT_TRUE(got.error);
      EXPECT_THAT(*got.error,
                  ::testing::StartsWith("action=" + v1::ToJson(c.action) + " " + c.failure));
    }
  }
  // Failures of one batch are joined by a line break; what succeeded stays.
  Patched batch = patchActionToNodeResource(
      Row(start), {Action(1, "bad", "{}"), Action(2, "add", R"({"c":"3"})"), Action(3, "", "x")});
  EXPECT_EQ(LabelsOf(batch.row.Labels), (v1::Labels{{"a", "1"}, {"b", "2"}, {"c", "3"}}));
  EXPECT_EQ(batch.error, "action=" + v1::ToJson(Action(1, "bad", "{}")) +
                             " convert opration error, Unsupport action.\naction=" +
                             v1::ToJson(Action(3, "", "x")) + " opration or field path is nil.");
}

TEST(UpdateNodeMessage, JoinsTheNonEmptyTexts) {
  struct Case {
    std::optional<std::string> message;
    std::vector<std::string> texts;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{{std::nullopt, {""}, ""},
                                         {"m", {""}, "m"},
                                         {"", {"a", "", "b"}, "a\nb"},
                                         {"m", {"a"}, "m\na"}}) {
    v1::DBNodeInfo row;
    row.Message = c.message;
    updateNodeMessage(row, c.texts);
    EXPECT_EQ(row.Message, c.want);
  }
}

v1::DBDeviceInfo Device(std::string uuid, std::string status = "Running") {
  v1::DBDeviceInfo row;
  row.Uuid = std::move(uuid);
  row.IP = testing::kNodeIp;
  row.ResourceVersion = 5;
  row.Status = std::move(status);
  return row;
}

TEST(SyncDevicesResource, MarksFoundRunningAndTheRestFailed) {
  struct Case {
    const char* name;
    std::vector<v1::DBDeviceInfo> stored;
    std::vector<v1::DBDeviceInfo> collected;
    std::optional<std::string> error;
    bool xpu = true;
    // uuid -> status, reason of the posted rows; empty: nothing posted
    std::vector<std::tuple<std::string, std::string, std::string>> posted;
    bool keeps_version = false;
  };
  v1::DBDeviceInfo no_uuid = Device("");
  no_uuid.Uuid = std::nullopt;
  const std::string lost = "get device handware info by manager_plugins.so failed.";
  const std::vector<Case> cases = {
      {.name = "found, one of them new",
       .stored = {Device("u0", "Failed")},
       .collected = {Device("u0"), Device("u1")},
       .posted = {{"u0", "Running", ""}, {"u1", "Running", ""}}},
      {.name = "a stored device not found",
       .stored = {Device("u0"), Device("gone"), no_uuid},
       .collected = {Device("u0")},
       .posted = {{"u0", "Running", ""}, {"gone", "Failed", lost}}},
      {.name = "a collection error fails every stored device",
       .stored = {Device("u0"), Device("u1")},
       .error = "draxa broke",
       .posted = {{"u0", "Failed", "draxa broke"}, {"u1", "Failed", "draxa broke"}}},
      {.name = "collection off",
       .stored = {Device("u0")},
       .xpu = false,
       .posted = {{"u0", "Failed", "ERROR_XPU_DISABLED"}},
       .keeps_version = true},
      {.name = "collection off without stored rows", .xpu = false},
      {.name = "no device at all"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bed bed;
    bed.xpu = c.xpu;
    if (!c.stored.empty()) {
      bed.api.Reply(Route("devices"), 200, TextData(v1::ToJson(c.stored)));
    }
    log::LogCapture logs;
    ResourceManager worker = bed.Worker();
    ASSERT_TRUE(syncDevicesResource(worker, c.collected, c.error));
    auto rows = Posted<v1::DBDeviceInfo>(bed, "devices/sync");
    ASSERT_EQ(rows.size(), c.posted.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].Uuid, std::get<0>(c.posted[i]));
      EXPECT_EQ(rows[i].Status, std::get<1>(c.posted[i]));
      EXPECT_EQ(rows[i].Reason, std::get<2>(c.posted[i]));
      EXPECT_EQ(rows[i].ResourceVersion == 5, c.keeps_version);
    }
    EXPECT_EQ(logs.Text().find("sync devices info to database success...") != std::string::npos,
              c.xpu);
    EXPECT_EQ(
        logs.Text().find("sync devices=gone to database failed, " + lost) != std::string::npos,
        std::string(c.name) == "a stored device not found");
    EXPECT_EQ(bed.To("devices").size(), 1u);
  }
}

// A stub that keeps what the agent writes: the row and devices posted in one
// cycle are what the next cycle reads.
void CarryOver(Bed& bed) {
  auto rows = Posted<v1::DBNodeInfo>(bed, "nodes/sync");
  if (!rows.empty()) bed.api.Reply(Route("nodes"), 200, TextData(v1::ToJson(rows)));
  auto devices = Posted<v1::DBDeviceInfo>(bed, "devices/sync");
  if (!devices.empty()) bed.api.Reply(Route("devices"), 200, TextData(v1::ToJson(devices)));
  bed.api.ClearRequests();
}

TEST(LocalPass, StaleDeviceLabelsGoUserAndSchedulingLabelsStay) {
  Bed bed;
  const std::string d = v1::LabelDomain();
  bed.standin.Configure("count 2\n" + Gpu(0, "u0", "100") + Gpu(1, "u1", "100", "1 1", "Y200") +
                        "device 1 vendor Other\n");
  ASSERT_TRUE(bed.LocalPass());
  auto first = Posted<v1::DBNodeInfo>(bed, "nodes/sync");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(LabelsOf(first[0].Labels).count("gpu." + d + "/other.y200"), 1u);
  // A user and a scheduling label put on the node meanwhile.
  v1::Labels labels = LabelsOf(first[0].Labels);
  labels["user"] = "x";
  labels["scheduling." + d + "/pool"] = "a";
  first[0].Labels = v1::ConvertLabels2String(labels);
  bed.api.Reply(Route("nodes"), 200, TextData(v1::ToJson(first)));
  auto devices = Posted<v1::DBDeviceInfo>(bed, "devices/sync");
  bed.api.Reply(Route("devices"), 200, TextData(v1::ToJson(devices)));
  bed.api.ClearRequests();

  bed.standin.Configure("count 1\n" + Gpu(0, "u0", "100"));
  ASSERT_TRUE(bed.LocalPass());
  auto second = LabelsOf(Posted<v1::DBNodeInfo>(bed, "nodes/sync").at(0).Labels);
  EXPECT_EQ(second.count("gpu." + d + "/acme.x100"), 1u);
  for (const auto& [key, value] : second) EXPECT_THAT(key, Not(HasSubstr("/other")));
  EXPECT_EQ(second["user"], "x");
  EXPECT_EQ(second["scheduling." + d + "/pool"], "a");
  auto device_rows = Posted<v1::DBDeviceInfo>(bed, "devices/sync");
  ASSERT_EQ(device_rows.size(), 2u);
  EXPECT_EQ(device_rows[1].Uuid, "u1");
  EXPECT_EQ(device_rows[1].Status, "Failed");
  CarryOver(bed);

  bed.xpu = false;
  ASSERT_TRUE(bed.LocalPass());
  auto third = LabelsOf(Posted<v1::DBNodeInfo>(bed, "nodes/sync").at(0).Labels);
  for (const auto& [key, value] : third) EXPECT_THAT(key, Not(HasSubstr("gpu.")));
  EXPECT_EQ(third["user"], "x");
  EXPECT_EQ(third.count("cpu." + d + "/arch"), 1u);
}

TEST(LocalPass, ActionsWaitForTheFirstCycleThatWritesTheRow) {
  Bed bed;
  const std::vector<v1::DBResourceAction> actions = {Action(11, "add", R"({"user":"x"})")};
  bed.api.Reply(Route("actions"), 200, TextData(v1::ToJson(actions)));
  bed.models.reset();  // the model server is not up yet
  log::LogCapture logs;
  ASSERT_TRUE(bed.LocalPass());
  EXPECT_THAT(logs.Text(), HasSubstr("collect node models info failed, "));
  EXPECT_TRUE(bed.To("nodes/sync").empty());
  EXPECT_TRUE(bed.To("actions/sync").empty());

  bed.model = false;  // collection now succeeds
  ASSERT_TRUE(bed.LocalPass());
  auto rows = Posted<v1::DBNodeInfo>(bed, "nodes/sync");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Status, "Running");
  EXPECT_EQ(LabelsOf(rows[0].Labels)["user"], "x");
  auto handed_back = Posted<v1::DBResourceAction>(bed, "actions/sync");
  ASSERT_EQ(handed_back.size(), 1u);
  EXPECT_EQ(handed_back[0].ID, 11u);
}

}  // namespace
}  // namespace quellith::manager
