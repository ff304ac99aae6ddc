// The agent's cycle reaches API servers and heartbeats through the daemons'
// one narrow interface (peers::Remote), here its in-process fake.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "pkg/api/v1/json.h"
#include "pkg/clientset/peers/testing/fake_remote.h"
#include "pkg/manager/manager.h"
#include "pkg/manager/workers.h"
#include "util/executor/executor.h"
#include "util/log/log_capture.h"

namespace quellith::manager {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using peers::testing::MemberRow;

constexpr const char* kHere = "198.18.0.1";
constexpr const char* kOther = "198.18.0.2";

// The workers' own passes stand in, recording what the cycle handed them.
struct Passes {
  std::mutex mutex;
  std::vector<std::string> leader_lists;  // the IPs the leader synchronisation got
  std::vector<std::string> recycled;

  Option Stand() {
    return [this](Manager& m) {
      m.standIns.local_pass = [](ResourceManager&) -> Outcome { return {}; };
      m.standIns.leader_sync = [this](ResourceManager&, const Members& list) -> Outcome {
        std::lock_guard lock(mutex);
        for (const auto& member : list) leader_lists.push_back(member.IP);
        return {};
      };
      m.standIns.garbage_recycle = [this](GarbageManager& worker) -> Outcome {
        std::lock_guard lock(mutex);
        recycled.push_back(worker.leader ? "leader" : "member");
        return {};
      };
    };
  }
};

TEST(ManagerRemote, TheCycleReachesTokensMembersAndProbesThroughTheRemote) {
  struct Case {
    std::string name;
    std::vector<v1::RawJson> members;
    healthz::HealthSummary health;
    std::vector<std::string> calls;  // "<what> <ip> <token>", in order
    std::vector<std::string> leader_lists;
    std::string recycled;
  };
  const healthz::HealthSummary ready{"Ready", "4/4", ""};
  const std::vector<Case> cases = {
      {"leader",
       {MemberRow(kHere, 0), MemberRow(kOther, 1)},
       ready,
       {"token 198.18.0.1 ", "GET networking/nodes 198.18.0.1 token-198.18.0.1",
        "probe 198.18.0.1 ", "GET networking/nodes 198.18.0.1 token-198.18.0.1",
        "probe 198.18.0.1 "},
       {kHere, kOther},
       "leader"},
      {"member",
       {MemberRow(kOther, 0), MemberRow(kHere, 1)},
       ready,
       {"token 198.18.0.1 ", "GET networking/nodes 198.18.0.1 token-198.18.0.1",
        "probe 198.18.0.2 ", "GET networking/nodes 198.18.0.1 token-198.18.0.1",
        "probe 198.18.0.2 "},
       {},
       "member"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peers::testing::FakeRemote fake;
    fake.SetMembers(kHere, c.members);
    Passes passes;
    auto pool = std::make_shared<executor::Executor>(2, "test-pool");
    auto manager = NewManager(kHere, "server", pool, {WithRemote(fake.remote()), passes.Stand()});
    log::LogCapture logs;
    EXPECT_TRUE(manager->Run()) << logs.Text();
    std::vector<std::string> calls;
    for (const auto& call : fake.Calls())
      calls.push_back(call.what + " " + call.ip + " " + call.token);
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(passes.leader_lists, c.leader_lists);
    EXPECT_THAT(passes.recycled, ElementsAre(c.recycled));
  }
}

// A member row the codec cannot read fails the cycle's member list with
// the codec's words, logged, as the client set's own listing does.
TEST(ManagerRemote, AnUnreadableMemberRowFailsTheList) {
  peers::testing::FakeRemote fake;
  fake.SetMembers(kHere, std::vector<v1::RawJson>{{R"({"ip":7})"}});
  log::LogCapture logs;
  const auto members = ListMembers(fake.remote(), kHere, "tok");
  ASSERT_FALSE(members.has_value());
  EXPECT_THAT(logs.Text(), HasSubstr(members.error()));
  EXPECT_THAT(fake.CallNames(), ElementsAre("GET networking/nodes"));
}

}  // namespace
}  // namespace quellith::manager
