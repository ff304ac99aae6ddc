#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "pkg/manager/manager.h"
#include "pkg/manager/workers.h"
#include "util/log/log_capture.h"

namespace quellith::manager {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kSelf = "198.18.0.1";
constexpr const char* kPeer = "198.18.0.2";

// A backend whose every call is appended to `events`, in order.
struct Recorder {
  std::mutex mutex;
  std::vector<std::string> events;
  bool token_fails = false;
  bool local_fails = false;
  Members members;

  void Add(std::string event) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
  }

  Backend MakeBackend() {
    Backend backend;
    backend.admin_token = [this](const std::string& ip) -> Result<std::string> {
      Add("token " + ip);
      if (token_fails) return std::unexpected(std::string("own api server down"));
      return "tok-" + ip;
    };
    backend.members = [this](const clientset::Clientset&,
                             const std::string& token) -> Result<Members> {
      Add("members " + token);
      return members;
    };
    backend.probe = [this](const std::string& ip, executor::Executor&) {
      Add("probe " + ip);
      return healthz::HealthSummary{"Ready", "4/4", ""};
    };
    backend.local_pass = [this](ResourceManager& worker) -> Outcome {
      Add("local " + worker.adminToken);
      if (local_fails) return std::unexpected(std::string("sync node info to database failed, x"));
      return {};
    };
    backend.leader_sync = [this](ResourceManager& worker, const Members& list) -> Outcome {
      Add("leader-sync " + std::to_string(list.size()));
      // Two workers of the fan-out ask for the same peer: one fetch.
      for (int i = 0; i < 2; ++i) {
        auto token = worker.tokens.TokenFor(kPeer);
        if (!token) return ErrorOf(token);
      }
      auto own = worker.tokens.TokenFor(kSelf);
      if (!own || *own != worker.adminToken) return std::unexpected(std::string("own token lost"));
      return {};
    };
    backend.garbage_recycle = [this](GarbageManager& worker) -> Outcome {
      Add(std::string("recycle ") + (worker.leader ? "leader" : "member"));
      return {};
    };
    return backend;
  }
};

v1::DBNetworkingNode Member(std::string ip, int order) {
  v1::DBNetworkingNode member;
  member.IP = std::move(ip);
  member.NodeType = "server";
  member.RelativeOrder = order;
  return member;
}

TEST(ManagerCycle, RunsTheResourceWorkerThenTheGarbageWorker) {
  struct Case {
    const char* name;
    bool token_fails;
    bool local_fails;
    Members members;
    std::vector<std::string> events;
    std::vector<std::string> logged;
  };
  const Case cases[] = {
      {"no token: nothing else happens",
       true,
       false,
       {},
       {"token 198.18.0.1"},
       {"Agent manager run failed, get admin tokens failed, own api server down"}},
      {"failed local pass: the resource worker reads no member list",
       false,
       true,
       {Member(kSelf, 0)},
       {"token 198.18.0.1", "local tok-198.18.0.1", "members tok-198.18.0.1", "probe 198.18.0.1",
        "recycle leader"},
       {"Agent handle local node=198.18.0.1 resources informations failed, sync node info to "
        "database failed, x",
        "Agent manager run success..."}},
      {"leader: the garbage worker starts after the leader synchronisation",
       false,
       false,
       {Member(kSelf, 0), Member(kPeer, 1)},
       {"token 198.18.0.1", "local tok-198.18.0.1", "members tok-198.18.0.1", "probe 198.18.0.1",
        "leader-sync 2", "token 198.18.0.2", "members tok-198.18.0.1", "probe 198.18.0.1",
        "recycle leader"},
       {"Agent local node=198.18.0.1 is a leader, agent run finish and sync all nodes resources "
        "success.",
        "garbage-manager run success.", "Agent manager run success..."}},
      {"member: no leader work",
       false,
       false,
       {Member(kPeer, 0), Member(kSelf, 1)},
       {"token 198.18.0.1", "local tok-198.18.0.1", "members tok-198.18.0.1", "probe 198.18.0.2",
        "members tok-198.18.0.1", "probe 198.18.0.2", "recycle member"},
       {"Agent local node=198.18.0.1 not a leader, agent run finish.",
        "Agent manager run success..."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    recorder.token_fails = c.token_fails;
    recorder.local_fails = c.local_fails;
    recorder.members = c.members;
    log::LogCapture logs(10);
    auto manager = NewManager(kSelf, "server", {WithBackend(recorder.MakeBackend())});
    // Only a cycle that could not begin counts as failed: the loop then
    // pauses before the next, however short the interval.
    EXPECT_EQ(manager->Run(), !c.token_fails);
    EXPECT_EQ(recorder.events, c.events);
    const std::string text = logs.Text();
    for (const auto& line : c.logged) EXPECT_THAT(text, HasSubstr(line));
    if (c.token_fails) EXPECT_THAT(text, Not(HasSubstr("Agent manager run success...")));
    EXPECT_THAT(text, Not(HasSubstr("tok-")));  // no token in any log line
  }
}

}  // namespace
}  // namespace quellith::manager
