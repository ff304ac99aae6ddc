// A whole cycle over the in-tree plugins and the in-process fake of the API
// servers: the plugins that reach other servers take their tokens from the
// cycle's store, which binding and the write-back share.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <mutex>
#include <string>
#include <vector>

#include "pkg/api/v1/settings.h"
#include "pkg/clientset/peer_tokens.h"
#include "pkg/clientset/peers/testing/fake_remote.h"
#include "pkg/scheduler/scheduler.h"
#include "util/executor/executor.h"

namespace quellith::scheduler {
namespace {

using peers::testing::FakeRemote;
using ::testing::ElementsAre;

constexpr const char* kLeader = "10.0.0.1";
constexpr const char* kPeer = "10.0.0.2";

v1::RawJson TextData(const nlohmann::json& json) { return {nlohmann::json(json.dump()).dump()}; }

nlohmann::json NodeRow(const std::string& ip) {
  const std::string amounts = R"({"cpu":"8","memory":"16Gi"})";
  return {{"ip", ip},       {"nodeType", "server"}, {"status", "Running"}, {"taints", "{}"},
          {"labels", "{}"}, {"capacity", amounts},  {"available", amounts}};
}

// Binding and the write-back as they use the cycle: the task's host and
// every server node are reached with the token from the cycle's store.
struct TokenUsers : Binder, JobSyncer {
  scheduler* s = nullptr;
  std::mutex mutex;
  std::vector<std::string> bound;

  Outcome Bind(const v1::Job&, const std::vector<v1::ScheduleInfo>& result, int64_t) override {
    for (const auto& entry : result) {
      auto token = s->peerTokens()->TokenFor(entry.IP);
      if (!token) return ErrorOf(token);
      std::lock_guard lock(mutex);
      bound.push_back(entry.IP);
    }
    return {};
  }
  Outcome SyncJob(const v1::DBJobInfo&, int64_t,
                  const std::optional<std::vector<v1::ScheduleInfo>>&,
                  const std::string& error) override {
    if (!error.empty()) return std::unexpected(error);
    for (const auto& node : s->nodes()) {
      if (auto token = s->peerTokens()->TokenFor(node.Spec.IP); !token) return ErrorOf(token);
    }
    return {};
  }
};

TEST(InTreeCycle, OneTokenFetchPerNodeForPluginsBindingAndWriteBack) {
  FakeRemote fake;
  auto member = [](const std::string& ip, int order) {
    return v1::RawJson{
        nlohmann::json{{"ip", ip}, {"node_type", "server"}, {"relative_order", order}}.dump()};
  };
  fake.SetMembers(kLeader, std::vector<v1::RawJson>{member(kLeader, 0), member(kPeer, 1)});
  fake.SetGet(kLeader, "nodes",
              TextData(nlohmann::json::array({NodeRow(kLeader), NodeRow(kPeer)})));
  const nlohmann::json affinity{{v1::AffinityPreferredJobName(), "web"}};
  fake.SetGet(kLeader, "jobs",
              TextData(nlohmann::json::array({{{"name", "j"},
                                               {"status", "Pending"},
                                               {"requests", R"({"cpu":"1","memory":"1Gi"})"},
                                               {"affinity", affinity.dump()}}})));
  fake.SetGet(kLeader, "jobs", TextData(nlohmann::json::array()), "deleted_at");
  // The named job runs on the peer: the preferred key favours it.
  fake.SetGet(
      kLeader, "jobs",
      TextData(nlohmann::json::array(
          {{{"name", "web"}, {"scheduleResult", R"([{"taskName":"web-0","ip":"10.0.0.2"}])"}}})),
      "name");
  for (const char* ip : {kLeader, kPeer}) {
    fake.SetGet(ip, "tasks", TextData(nlohmann::json::array()));
  }

  executor::Executor pool(4, "test-pool");
  auto users = std::make_shared<TokenUsers>();
  auto made = NewScheduler(
      kLeader, "server",
      Environment{.remote = fake.remote(), .pool = &pool, .binder = users, .syncer = users});
  ASSERT_TRUE(made) << made.error();
  users->s = made->get();

  for (int cycle = 0; cycle < 2; ++cycle) {
    SCOPED_TRACE(cycle);
    fake.ClearCalls();
    users->bound.clear();
    (*made)->Run();
    EXPECT_THAT(users->bound, ElementsAre(kPeer));
    std::vector<std::string> fetched;
    std::vector<std::string> task_counts;
    for (const auto& call : fake.Calls()) {
      if (call.what == "token") fetched.push_back(call.ip);
      if (call.what == "GET tasks") task_counts.push_back(call.ip + " " + call.token);
    }
    // The own token at the start; the peer's once, whether the task count,
    // the binding or the write-back asked first; a later cycle uses the held
    // ones.
    if (cycle == 0) {
      EXPECT_THAT(fetched, ElementsAre(kLeader, kPeer));
    } else {
      EXPECT_THAT(fetched, ::testing::IsEmpty());
    }
    EXPECT_THAT(task_counts, ::testing::UnorderedElementsAre("10.0.0.1 token-10.0.0.1",
                                                             "10.0.0.2 token-10.0.0.2"));
  }
}

}  // namespace
}  // namespace quellith::scheduler
