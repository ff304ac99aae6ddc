// The agent program in one node of the bed, with the node's real API server
// and heartbeat doubles standing in for its networking daemon and scheduler.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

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

  int StartAgent(std::vector<std::string> args) {
    args.insert(args.begin(), AGENT_BINARY);
    auto handle = bed_->Run(kNode, std::move(args));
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

  // The agent's heartbeat, asked from inside the node.
  bool AgentHeartbeatAnswers() {
    auto alive = bed_->InNode(kNode, [] { return healthz::CheckHealthzForServer(kIp, "agent"); });
    return alive.has_value() && *alive;
  }

  std::unique_ptr<TestBed> bed_;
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

}  // namespace
}  // namespace quellith::testbed
