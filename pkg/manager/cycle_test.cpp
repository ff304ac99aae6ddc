#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pkg/api/v1/json.h"
#include "pkg/clientset/peers/testing/fake_remote.h"
#include "pkg/clientset/testing/recording_server.h"
#include "pkg/manager/manager.h"
#include "pkg/manager/workers.h"
#include "util/executor/executor.h"
#include "util/log/log_capture.h"
#include "util/restful/client.h"

namespace quellith::manager {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kSelf = "198.18.0.1";
constexpr const char* kPeer = "198.18.0.2";

// The fake Remote's calls and the passes' stand-ins, as one list of events
// in order: "token <ip>", "members <token>", "probe <ip>", "local <token>",
// "leader-sync <n>", "recycle <leader|member>".
struct Recorder {
  std::mutex mutex;
  std::vector<std::string> events;
  bool token_fails = false;
  bool local_fails = false;
  peers::testing::FakeRemote fake;
  Members members;

  void Add(std::string event) {
    std::lock_guard lock(mutex);
    TakeCalls();
    events.push_back(std::move(event));
  }
  // Moves the fake's calls so far into `events` (under `mutex`).
  void TakeCalls() {
    for (const auto& call : fake.Calls()) {
      if (call.what == "token") events.push_back("token " + call.ip);
      if (call.what == "GET networking/nodes") events.push_back("members " + call.token);
      if (call.what == "probe") events.push_back("probe " + call.ip);
    }
    fake.ClearCalls();
  }
  std::vector<std::string> Events() {
    std::lock_guard lock(mutex);
    TakeCalls();
    return events;
  }

  // The member list the own API server answers, then the remote.
  peers::Remote Remote() {
    std::vector<v1::RawJson> rows;
    for (const auto& member : members) rows.push_back({v1::ToJson(member)});
    fake.SetMembers(kSelf, rows);
    if (token_fails) fake.SetToken(kSelf, std::unexpected(std::string("own api server down")));
    return fake.remote();
  }

  PassStandIns StandIns() {
    PassStandIns standIns;
    standIns.local_pass = [this](ResourceManager& worker) -> Outcome {
      Add("local " + worker.adminToken);
      if (local_fails) return std::unexpected(std::string("sync node info to database failed, x"));
      return {};
    };
    standIns.leader_sync = [this](ResourceManager& worker, const Members& list) -> Outcome {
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
    standIns.garbage_recycle = [this](GarbageManager& worker) -> Outcome {
      Add(std::string("recycle ") + (worker.leader ? "leader" : "member"));
      return {};
    };
    return standIns;
  }

  std::unique_ptr<ManagerInterface> Manager() {
    return NewManager(kSelf, "server", std::make_shared<executor::Executor>(2, "cycle-test"),
                      {WithRemote(Remote()), WithPassStandIns(StandIns())});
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
       {"token 198.18.0.1", "local token-198.18.0.1", "members token-198.18.0.1",
        "probe 198.18.0.1", "recycle leader"},
       {"Agent handle local node=198.18.0.1 resources informations failed, sync node info to "
        "database failed, x",
        "Agent manager run success..."}},
      {"leader: the garbage worker starts after the leader synchronisation",
       false,
       false,
       {Member(kSelf, 0), Member(kPeer, 1)},
       {"token 198.18.0.1", "local token-198.18.0.1", "members token-198.18.0.1",
        "probe 198.18.0.1", "leader-sync 2", "token 198.18.0.2", "members token-198.18.0.1",
        "probe 198.18.0.1", "recycle leader"},
       {"Agent local node=198.18.0.1 is a leader, agent run finish and sync all nodes resources "
        "success.",
        "garbage-manager run success.", "Agent manager run success..."}},
      {"member: no leader work",
       false,
       false,
       {Member(kPeer, 0), Member(kSelf, 1)},
       {"token 198.18.0.1", "local token-198.18.0.1", "members token-198.18.0.1",
        "probe 198.18.0.2", "members token-198.18.0.1", "probe 198.18.0.2", "recycle member"},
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
    auto manager = recorder.Manager();
    // Only a cycle that could not begin counts as failed: the loop then
    // pauses before the next, however short the interval.
    EXPECT_EQ(manager->Run(), !c.token_fails);
    EXPECT_EQ(recorder.Events(), c.events);
    const std::string text = logs.Text();
    for (const auto& line : c.logged) EXPECT_THAT(text, HasSubstr(line));
    if (c.token_fails) EXPECT_THAT(text, Not(HasSubstr("Agent manager run success...")));
    EXPECT_THAT(text, Not(HasSubstr("token-")));  // no token in any log line
  }
}

// Fetching a token costs its server a password check: over many cycles
// each server's token is fetched once. A refusal of the own token (the
// member list answers the token check's words) makes the next cycle fetch
// it once again; any other failure keeps it.
TEST(ManagerCycle, HoldsTokensAcrossCyclesUntilRefused) {
  Recorder recorder;
  recorder.members = {Member(kSelf, 0), Member(kPeer, 1)};
  auto manager = recorder.Manager();
  // The next member read fails with `why`, then the list answers again.
  auto fail_members = [&recorder](const Error& why) {
    recorder.fake.SetMembers(kSelf, std::unexpected(why));
  };
  auto answer_members = [&recorder] { recorder.Remote(); };
  auto fetches = [&recorder] {
    std::vector<std::string> fetched;
    for (const auto& event : recorder.Events())
      if (event.starts_with("token ")) fetched.push_back(event.substr(6));
    std::lock_guard lock(recorder.mutex);
    recorder.events.clear();
    return fetched;
  };
  manager->Run();
  EXPECT_THAT(fetches(), ::testing::ElementsAre(kSelf, kPeer));
  for (int cycle = 0; cycle < 5; ++cycle) manager->Run();
  EXPECT_THAT(fetches(), ::testing::IsEmpty());

  fail_members("get networking nodes failed, connection refused");
  manager->Run();
  answer_members();
  manager->Run();
  EXPECT_THAT(fetches(), ::testing::IsEmpty());

  // As the client reports the token check's refusal.
  fail_members(
      restful::parseResponse(
          R"({"code":-1,"message":"Token interceptor: parse token error, signature is invalid."})")
          .error());
  manager->Run();
  answer_members();
  manager->Run();
  manager->Run();
  EXPECT_THAT(fetches(), ::testing::ElementsAre(kSelf));
}

// The node's own write of its node row is where a new store shows first:
// its API server refuses the kept token there, before any member list is
// read. The next cycle fetches a new token and writes the row; a cycle
// whose write fails otherwise keeps the token.
TEST(ManagerCycle, ARefusalOfTheOwnNodeWriteFetchesTheTokenAgain) {
  clientset::testing::RecordingServer own("127.0.0.1");
  ASSERT_TRUE(own.ok());
  constexpr const char* kNodes = "/duzed-quellith/api/resources/nodes";
  peers::testing::FakeRemote fake;
  int fetched = 0;
  auto next_token = [&fake, &fetched] {
    fake.SetToken("127.0.0.1", "own-token-" + std::to_string(++fetched));
  };
  next_token();
  auto manager =
      NewManager("127.0.0.1", "server", std::make_shared<executor::Executor>(2, "cycle-test"),
                 {WithRemote(fake.remote()), WithAPIServerPort(own.port())});
  auto tokens_fetched = [&fake] {
    int count = 0;
    for (const auto& call : fake.Calls())
      if (call.what == "token") ++count;
    fake.ClearCalls();
    return count;
  };
  // The node row's writes, each with the bearer it carried.
  auto writes = [&own] {
    std::vector<std::string> bearers;
    for (const auto& request : own.Requests())
      if (request.method == "POST" && request.path == std::string(kNodes) + "/sync")
        bearers.push_back(request.authorization);
    own.ClearRequests();
    return bearers;
  };

  own.Reply(kNodes, 200, clientset::testing::OkEnvelope("null"));
  manager->Run();
  EXPECT_EQ(tokens_fetched(), 1);
  EXPECT_THAT(writes(), ::testing::ElementsAre("Bearer own-token-1"));

  own.Reply(kNodes, 200, clientset::testing::ErrorEnvelope(-1, "sync nodes failed, locked"));
  manager->Run();
  manager->Run();
  EXPECT_EQ(tokens_fetched(), 0);

  // The store is new: the kept token's secret is gone.
  next_token();
  own.Reply(kNodes, 200,
            clientset::testing::ErrorEnvelope(
                -1, "Token interceptor: not found match secret key for this token in database"));
  manager->Run();
  EXPECT_EQ(tokens_fetched(), 0);
  EXPECT_THAT(writes(), ::testing::IsEmpty());
  own.Reply(kNodes, 200, clientset::testing::OkEnvelope("null"));
  manager->Run();
  EXPECT_EQ(tokens_fetched(), 1);
  EXPECT_THAT(writes(), ::testing::ElementsAre("Bearer own-token-2"));
  manager->Run();
  EXPECT_EQ(tokens_fetched(), 0);
}

}  // namespace
}  // namespace quellith::manager
