// The agent program in one node of the bed, with the node's real API server
// and heartbeat doubles standing in for its networking daemon and scheduler.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pkg/api/v1/converters.h"
#include "pkg/api/v1/json.h"
#include "pkg/api/v1/rows.h"
#include "pkg/apiserver/healthz/healthz.h"
#include "test/multinode/calls/bed_calls.h"
#include "test/multinode/testbed.h"

namespace quellith::testbed {
namespace {

using std::chrono::seconds;

constexpr const char* kNode = "a";
constexpr const char* kIp = "198.18.0.11";

class AgentBedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    auto bed = TestBed::Create({{kNode, kIp}});
    ASSERT_TRUE(bed.has_value()) << bed.error();
    bed_ = std::move(*bed);
    auto started = bed_->StartApiServer(kNode);
    ASSERT_TRUE(started.has_value()) << started.error();
    api_ = *started;
    // The node is the only member of its networking, in the leader's place.
    ASSERT_EQ(Sync(*bed_, kNode, {{kNode, "Ready"}}), "");
  }

  // A heartbeat double for one daemon, on its fixed port.
  int StartDouble(int port) {
    auto handle =
        bed_->Run(kNode, {HEARTBEAT_DOUBLE_BINARY, std::string(kIp) + ":" + std::to_string(port)});
    EXPECT_TRUE(handle.has_value()) << handle.error();
    return handle.value_or(-1);
  }

  int StartAgent(std::vector<std::string> args, std::vector<std::string> env = {}) {
    args.insert(args.begin(), AGENT_BINARY);
    auto handle = bed_->Run(kNode, std::move(args), std::move(env));
    EXPECT_TRUE(handle.has_value()) << handle.error();
    return handle.value_or(-1);
  }

  // Waits until the process has logged `text`, at most `wait`.
  bool WaitForLog(int handle, const std::string& text, seconds wait = seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
      if (bed_->Log(handle).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // Polls `done` until it holds, at most `wait`.
  static bool WaitUntil(const std::function<bool()>& done, seconds wait = seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return done();
  }

  // The node's own rows of a resource kind ("nodes", "devices"), or of the
  // actions with `query`, as the agent reads them.
  template <class Row>
  std::vector<Row> Rows(const std::string& path, const std::string& query) {
    const Reply reply = Call(*bed_, kNode, kNode, {.path = path, .query = query, .token = token_});
    if (reply.code != 0 || !reply.data.is_array()) return {};
    auto rows = v1::FromJson<std::vector<Row>>(reply.data.dump());
    return rows.value_or(std::vector<Row>{});
  }
  std::optional<v1::DBNodeInfo> NodeRow() {
    auto rows = Rows<v1::DBNodeInfo>("/resources/nodes", std::string("sync=true&ip=") + kIp);
    if (rows.empty()) return std::nullopt;
    return rows.front();
  }
  std::vector<v1::DBDeviceInfo> DeviceRows() {
    return Rows<v1::DBDeviceInfo>("/resources/devices", std::string("sync=true&ip=") + kIp);
  }
  std::vector<v1::DBResourceAction> NodeActions(bool synced) {
    return Rows<v1::DBResourceAction>(
        "/resources/actions",
        std::string("kind=Node&name=") + kIp + "&synced=" + (synced ? "true" : "false"));
  }

  // The agent's heartbeat, asked from inside the node.
  bool AgentHeartbeatAnswers() {
    auto alive = bed_->InNode(kNode, [] { return healthz::CheckHealthzForServer(kIp, "agent"); });
    return alive.has_value() && *alive;
  }

  std::unique_ptr<TestBed> bed_;
  int api_ = -1;  // the node's API server
  std::string token_;
};

TEST_F(AgentBedTest, TheOnlyMemberLeadsUntilItsSchedulerFallsSilent) {
  const int networking = StartDouble(10201);
  const int scheduler = StartDouble(10202);
  const int agent = StartAgent({"-t", "server", "-i", kIp, "-s", "1", "-v", "5"});
  ASSERT_TRUE(WaitForLog(agent, std::string("Agent local node=") + kIp +
                                    " is a leader, agent run finish and sync all nodes "
                                    "resources success."))
      << bed_->Log(agent);
  EXPECT_TRUE(WaitForLog(agent, "Agent manager run success...")) << bed_->Log(agent);
  EXPECT_TRUE(AgentHeartbeatAnswers());

  bed_->Stop(scheduler);
  ASSERT_TRUE(
      WaitForLog(agent, "leader servers is not healthz, scheduler unhealthz, please check..."))
      << bed_->Log(agent);
  EXPECT_TRUE(WaitForLog(
      agent, std::string("Agent local node=") + kIp + " not a leader, agent run finish."));
  EXPECT_EQ(bed_->Log(agent).find(bed_->AdminPassword()), std::string::npos);
  EXPECT_EQ(bed_->Stop(agent), 0);
  bed_->Stop(networking);
}

TEST_F(AgentBedTest, AnEndSideAgentWithoutCollectionOnlyAnswersItsHeartbeat) {
  const int agent = StartAgent({"-t", "end-side", "-i", kIp, "-s", "0"});
  ASSERT_TRUE(WaitForLog(agent, "Agent healthy running, please check by: curl -X GET http://" +
                                    std::string(kIp) + ":10203/heartbeat"))
      << bed_->Log(agent);
  EXPECT_TRUE(AgentHeartbeatAnswers());
  const std::string log = bed_->Log(agent);
  EXPECT_NE(log.find("Agent normal exiting, local ip=198.18.0.11, node_type=end-side, not need "
                     "to run agent."),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("Agent manager running..."), std::string::npos) << log;
  EXPECT_EQ(bed_->Stop(agent), 0);
}

TEST_F(AgentBedTest, AServerAgentWithoutThePasswordStops) {
  const std::filesystem::path password = bed_->EtcDir(kNode) + "/secret/admin-password";
  const std::filesystem::path aside = password.string() + ".aside";
  std::filesystem::rename(password, aside);
  const int agent = StartAgent({"-t", "server", "-i", kIp});
  EXPECT_TRUE(WaitForLog(agent, "Agent start failed, read admin password failed"))
      << bed_->Log(agent);
  EXPECT_EQ(bed_->Stop(agent), 1) << bed_->Log(agent);
  std::filesystem::rename(aside, password);
}

// The node's API server comes back with a new store (its databases gone:
// new signing secrets, so the agent's kept token is refused). The agent,
// never restarted, writes its node row again within two cycles of the
// server's return: the refusal of its own write makes it fetch a new token.
TEST_F(AgentBedTest, AnApiServerBackWithANewStoreHasTheNodeRunningWithinTwoCycles) {
  const int networking = StartDouble(10201);
  const int scheduler = StartDouble(10202);
  const int agent = StartAgent({"-t", "server", "-i", kIp, "-s", "1"});
  token_ = AdminToken(*bed_, kNode);
  const auto running = [&] {
    auto node = NodeRow();
    return node && node->Status.value_or("") == "Running";
  };
  ASSERT_TRUE(WaitUntil(running)) << bed_->Log(agent);

  bed_->Stop(api_);
  std::filesystem::remove_all(bed_->StateDir(kNode) + "/sqlitedb");
  auto restarted = bed_->StartApiServer(kNode);
  ASSERT_TRUE(restarted.has_value()) << restarted.error();
  api_ = *restarted;
  // What the agent logs from here on: its cycles, each begun with this line,
  // and the node row's write.
  const size_t back = bed_->Log(agent).size();
  constexpr std::string_view kCycle = "Agent manager running...";
  constexpr std::string_view kWritten = "sync node info to database success...";
  const auto since_back = [&] { return bed_->Log(agent).substr(back); };
  // Five cycles are room enough to tell; the wall-clock bound only ends a
  // hung run.
  (void)WaitUntil(
      [&] {
        const std::string log = since_back();
        return log.find(kWritten) != std::string::npos || Occurrences(log, kCycle) > 5;
      },
      seconds(120));
  const std::string log = since_back();
  const size_t written = log.find(kWritten);
  ASSERT_NE(written, std::string::npos) << log;
  EXPECT_LE(Occurrences(log.substr(0, written), kCycle), 2) << log;
  token_ = AdminToken(*bed_, kNode);
  EXPECT_TRUE(WaitUntil(running, seconds(10))) << log;
  EXPECT_EQ(bed_->Log(agent).find(bed_->AdminPassword()), std::string::npos);
  EXPECT_EQ(bed_->Stop(agent), 0) << log;
  bed_->Stop(scheduler);
  bed_->Stop(networking);
}

// The stand-in device library's file: two GPUs of one vendor, 16Gi each.
std::string TwoGpus() {
  std::string text = "count 2\n";
  for (int i = 0; i < 2; ++i) {
    const std::string d = "device " + std::to_string(i) + " ";
    text += d + "type 1\n" + d + "vendor Acme\n" + d + "model X" + std::to_string(i + 1) + "00\n" +
            d + "uuid gpu-" + std::to_string(i) + "\n" + d + "memory 17179869184 0 17179869184\n" +
            d + "utilization 10 5\n" + d + "platform-name CUDA\n" + d + "platform-version V12.1\n" +
            d + "platform-driver-version 535.1\n";
  }
  return text;
}

v1::Labels LabelsOf(const v1::DBNodeInfo& row) {
  return v1::ConvertString2Labels(row.Labels.value_or("")).value_or(v1::Labels{});
}

// What the node row and the device rows show of one state: the node's
// status and reason, then each device's uuid, status and reason.
std::string Summary(const std::optional<v1::DBNodeInfo>& node,
                    const std::vector<v1::DBDeviceInfo>& devices) {
  std::string text = node ? node->Status.value_or("-") + " [" + node->Reason.value_or("-") + "]"
                          : std::string("no node row");
  for (const auto& device : devices) {
    text += "; " + device.Uuid.value_or("-") + " " + device.Status.value_or("-") + " [" +
            device.Reason.value_or("-") + "]";
  }
  return text;
}

// The agent with device and model collection, the real API server, the
// stand-in libdraxa.so reading its file and the model server double: the
// node and its devices are stored and follow the model server, and a label
// action posted through the route is applied in the next cycle.
TEST_F(AgentBedTest, NodeAndDevicesFollowTheModelServerAndLabelActionsApply) {
  const std::string draxa_file = bed_->StateDir(kNode) + "/draxa.conf";
  std::ofstream(draxa_file) << TwoGpus();
  token_ = AdminToken(*bed_, kNode);
  ASSERT_FALSE(token_.empty());
  const std::string models_at = std::string(kIp) + ":8000";
  const std::vector<std::string> model_server = {
      MODEL_SERVER_DOUBLE_BINARY, "--listen", models_at, "--body",
      R"([{"name":"resnet","version":"1","state":"READY"},)"
      R"({"name":"bert","version":"2","state":"UNAVAILABLE"}])"};
  auto models = bed_->Run(kNode, model_server);
  ASSERT_TRUE(models.has_value()) << models.error();
  const int networking = StartDouble(10201);
  const int scheduler = StartDouble(10202);
  const int agent = StartAgent(
      {"-t", "server", "-i", kIp, "-s", "1", "-x", "--model-enable", "-p", "8000"},
      {std::string("LD_LIBRARY_PATH=") + DRAXA_LIBRARY_DIR, "BRIMVALE_DRAXA_FILE=" + draxa_file});
  const auto state = [&] { return Summary(NodeRow(), DeviceRows()); };
  const auto all = [&](const std::string& status, const std::string& reason) {
    return state() == status + " [" + reason + "]; gpu-0 " + status + " [" + reason + "]; gpu-1 " +
                          status + " [" + reason + "]";
  };

  // Within a few cycles: the node "Running" with its labels, both devices
  // stored.
  ASSERT_TRUE(WaitUntil([&] { return all("Running", ""); })) << state() << "\n" << bed_->Log(agent);
  const v1::DBNodeInfo row = *NodeRow();
  const v1::Labels labels = LabelsOf(row);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"duzed-quellith.io/node-ip", kIp},
      {"duzed-quellith.io/node-type", "server"},
      {"ai-framework.duzed-quellith.io/models", R"(["resnet"])"},
      {"gpu.duzed-quellith.io/acme", ""},
      {"gpu.duzed-quellith.io/acme.x100", ""},
      {"gpu.duzed-quellith.io/acme.x200", ""},
      {"gpu.duzed-quellith.io/acme.driver-version", "535.1"},
      {"gpu.duzed-quellith.io/acme.runtime", "cuda"},
  };
  for (const auto& [key, value] : expected) {
    ASSERT_TRUE(labels.contains(key)) << key << " in " << row.Labels.value_or("");
    EXPECT_EQ(labels.at(key), value) << key;
  }
  EXPECT_EQ(row.Models.value_or(""), R"(["resnet"])");
  EXPECT_EQ(row.Message.value_or(""), "node models=[bert] not ready.");
  auto capacity = v1::ConvertString2Resource(row.Capacity.value_or(""));
  ASSERT_TRUE(capacity.has_value()) << capacity.error();
  ASSERT_EQ(capacity->Devices.size(), 1u) << row.Capacity.value_or("");
  EXPECT_EQ(capacity->Devices[0].Core->String(), "2");
  EXPECT_EQ(capacity->Devices[0].DeviceMemory->String(), "32Gi");

  // A label action through the route: applied in the next cycle and no
  // longer pending.
  const Reply created =
      Call(*bed_, kNode, kNode,
           {.method = "POST",
            .path = "/resources/actions/create",
            .body = std::string(R"([{"action":"add","kind":"Node","name":")") + kIp +
                    R"(","fieldPath":"metadata.labels","content":{"team":"vision"}}])",
            .token = token_});
  ASSERT_EQ(created.code, 0) << created.message;
  ASSERT_TRUE(WaitUntil([&] {
    auto node = NodeRow();
    return node && LabelsOf(*node).contains("team") && NodeActions(false).empty();
  })) << (NodeRow() ? NodeRow()->Labels.value_or("") : "no node row")
      << "\n"
      << bed_->Log(agent);
  EXPECT_EQ(LabelsOf(*NodeRow()).at("team"), "vision");
  const auto applied = NodeActions(true);
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied[0].Content.value_or(""), R"({"team":"vision"})");

  // The model server gone: the node and both devices "Failed" with the
  // collection error; the user's label stays.
  bed_->Stop(*models);
  const std::string down = "collect node models info failed, Post \"http://" + models_at +
                           "/v2/repository/index\": connection refused or unreachable";
  ASSERT_TRUE(WaitUntil([&] { return all("Failed", down); })) << state() << "\n"
                                                              << bed_->Log(agent);
  EXPECT_EQ(LabelsOf(*NodeRow()).at("team"), "vision");

  // Answering again: back to "Running".
  models = bed_->Run(kNode, model_server);
  ASSERT_TRUE(models.has_value()) << models.error();
  EXPECT_TRUE(WaitUntil([&] { return all("Running", ""); })) << state() << "\n" << bed_->Log(agent);
  EXPECT_EQ(bed_->Log(agent).find(bed_->AdminPassword()), std::string::npos);
  bed_->Stop(agent);
  bed_->Stop(*models);
  bed_->Stop(scheduler);
  bed_->Stop(networking);
}

}  // namespace
}  // namespace quellith::testbed
