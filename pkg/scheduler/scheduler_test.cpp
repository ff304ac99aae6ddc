// The cycle, the leader test and the snapshot over the in-process fakes.
#include "pkg/scheduler/scheduler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "pkg/clientset/peer_tokens.h"
#include "pkg/clientset/peers/testing/fake_remote.h"
#include "util/executor/executor.h"
#include "util/restful/client.h"

namespace quellith::scheduler {
namespace {

using peers::testing::FakeRemote;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

constexpr const char* kHere = "10.0.0.1";

// Reply data that is a JSON text holding `json`, as the sync listings send.
v1::RawJson TextData(const nlohmann::json& json) { return {nlohmann::json(json.dump()).dump()}; }

v1::RawJson Member(const std::string& ip, std::optional<int> order,
                   const std::string& type = "server") {
  nlohmann::json row{{"ip", ip}, {"node_type", type}};
  if (order) row["relative_order"] = *order;
  return {row.dump()};
}

std::unique_ptr<scheduler> Make(const FakeRemote& fake, const std::string& type = "server") {
  auto made = NewScheduler(kHere, type, Environment{.remote = fake.remote()});
  EXPECT_TRUE(made) << made.error();
  return made ? std::move(*made) : nullptr;
}

struct LeaderCase {
  std::string name;
  std::string type;
  std::vector<v1::RawJson> members;
  std::map<std::string, healthz::HealthSummary> health;
  bool leader;
  std::string error;
  std::vector<std::string> run_calls;  // what one cycle asks, in order
};

TEST(Scheduler, LeaderTest) {
  const healthz::HealthSummary silent{"Running", "3/4", "scheduler unhealthz"};
  const std::vector<std::string> token_members_probe = {"token", "GET networking/nodes", "probe"};
  const std::vector<std::string> full_cycle = {
      "token", "GET networking/nodes", "probe", "GET jobs", "GET nodes"};
  const std::vector<LeaderCase> cases = {
      {"order 0 elsewhere, order 1 here: not leader",
       "server",
       {Member("10.0.0.2", 0), Member(kHere, 1)},
       {},
       false,
       "",
       token_members_probe},
      {"order 0 here with one program silent: the error, nothing read after it",
       "server",
       {Member(kHere, 0), Member("10.0.0.2", 1)},
       {{kHere, silent}},
       false,
       "leader servers is not healthz, scheduler unhealthz.",
       token_members_probe},
      {"no order-0 member: not leader, no error, no probe",
       "server",
       {Member("10.0.0.2", 1), Member(kHere, 2)},
       {},
       false,
       "",
       {"token", "GET networking/nodes"}},
      {"a member without an order is passed over",
       "server",
       {Member("10.0.0.9", std::nullopt), Member(kHere, 0)},
       {{"10.0.0.9", silent}},
       true,
       "",
       full_cycle},
      {"only the first order-0 member counts, its node type not compared",
       "server",
       {Member(kHere, 0, "end-side"), Member("10.0.0.2", 0)},
       {},
       true,
       "",
       full_cycle},
      {"order 0 here and healthy: leader", "server", {Member(kHere, 0)}, {}, true, "", full_cycle},
      {"an end-side node asks nothing", "end-side", {Member(kHere, 0)}, {}, false, "", {"token"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRemote fake;
    fake.SetMembers(kHere, c.members);
    for (const auto& [ip, health] : c.health) fake.SetHealth(ip, health);
    auto s = Make(fake, c.type);
    ASSERT_NE(s, nullptr);
    s->SetAdminToken("token-" + std::string(kHere));
    auto leader = s->IsLeader();
    if (c.error.empty()) {
      ASSERT_TRUE(leader) << leader.error();
      EXPECT_EQ(*leader, c.leader);
    } else {
      ASSERT_FALSE(leader);
      EXPECT_EQ(leader.error(), c.error);
    }
    fake.ClearCalls();
    s->Run();
    EXPECT_EQ(fake.CallNames(), c.run_calls);
    // Every request carries the own administrator token.
    for (const auto& call : fake.Calls()) {
      if (call.what.starts_with("GET")) {
        EXPECT_EQ(call.token, "token-" + std::string(kHere));
      }
    }
  }
}

TEST(Scheduler, CycleStopsAtTheFirstFailedStep) {
  FakeRemote fake;
  fake.SetToken(kHere, std::unexpected("get tokens resource by api failed, refused"));
  auto s = Make(fake);
  ASSERT_NE(s, nullptr);
  EXPECT_FALSE(s->Run());  // failed: the loop pauses before the next
  EXPECT_THAT(fake.CallNames(), ElementsAre("token"));

  FakeRemote unreadable;
  unreadable.SetMembers(kHere, std::unexpected("NetWorking get nodes failed, error x"));
  auto t = Make(unreadable);
  ASSERT_NE(t, nullptr);
  EXPECT_FALSE(t->Run());
  t->SetAdminToken("t");
  EXPECT_EQ(t->IsLeader().error(),
            "get networking nodes by apiserver failed, NetWorking get nodes failed, error x");
}

nlohmann::json NodeRow(std::optional<std::string> ip, std::optional<std::string> type) {
  nlohmann::json row{{"status", "Running"}, {"taints", "{}"}, {"labels", "{}"}};
  if (ip) row["ip"] = *ip;
  if (type) row["nodeType"] = *type;
  return row;
}

std::vector<std::string> NodeNames(const std::vector<v1::NodeResource>& nodes) {
  std::vector<std::string> names;
  for (const auto& node : nodes) names.push_back(node.ObjectMeta.Name);
  return names;
}

// A leader at kHere with server members .2 and .3 (.3 is not "Running", so
// the server does not list its row) and an end-side member .4.
FakeRemote LeaderWithMembers() {
  FakeRemote fake;
  fake.SetMembers(
      kHere, std::vector<v1::RawJson>{Member(kHere, 0), Member("10.0.0.2", 1),
                                      Member("10.0.0.3", 2), Member("10.0.0.4", 3, "end-side")});
  return fake;
}

TEST(Scheduler, SnapshotKeepsRunningServerMembersInOrder) {
  FakeRemote fake = LeaderWithMembers();
  fake.SetGet(kHere, "nodes",
              TextData(nlohmann::json::array({
                  NodeRow("10.0.0.2", "server"),
                  NodeRow("10.0.0.4", "end-side"),  // a member, but end-side
                  NodeRow("10.0.0.9", "server"),    // a server, but no member
                  NodeRow(std::nullopt, "server"),  // no IP
                  NodeRow("10.0.0.5", std::nullopt),
                  NodeRow("", "server"),
                  NodeRow(kHere, "server"),
              })));
  fake.SetGet(kHere, "jobs",
              TextData(nlohmann::json::array({{{"name", "new"}}, {{"name", "old"}}})));
  auto s = Make(fake);
  ASSERT_NE(s, nullptr);
  s->SetAdminToken("tok");
  ASSERT_TRUE(s->IsLeader().value_or(false));
  auto init = s->Init();
  ASSERT_TRUE(init) << init.error();

  EXPECT_THAT(NodeNames(s->nodes()), ElementsAre("10.0.0.2", kHere));
  std::vector<std::string> jobs;
  for (const auto& job : s->djobs()) jobs.push_back(job.Name);
  EXPECT_THAT(jobs, ElementsAre("new", "old"));

  // The reads and their query keys.
  std::vector<std::map<std::string, std::vector<std::string>>> conditions;
  for (const auto& call : fake.Calls()) {
    if (call.what == "GET jobs" || call.what == "GET nodes") conditions.push_back(call.conditions);
  }
  using C = std::map<std::string, std::vector<std::string>>;
  EXPECT_THAT(conditions, ElementsAre(C{{"sync", {"true"}},
                                        {"status", {"Pending"}},
                                        {"live", {"true"}},
                                        {"limit", {"100"}},
                                        {"offset", {"0"}}},
                                      C{{"sync", {"true"}}, {"status", {"Running"}}}));
}

TEST(Scheduler, SnapshotFailures) {
  struct Case {
    std::string name;
    std::optional<Result<v1::RawJson>> jobs, deleted, nodes;
    std::string want_prefix;
  };
  const v1::RawJson object{R"({"list":[]})"};
  const std::vector<Case> cases = {
      {"job data that is not text", object, std::nullopt, std::nullopt,
       "get jobs info failed, parse string to dbjobs failed, reply data is not a JSON text"},
      {"job text that is not a list", TextData({{"name", "x"}}), std::nullopt, std::nullopt,
       "get jobs info failed, parse string to dbjobs failed, "},
      {"the jobs read fails", std::unexpected("get jobs resource by api failed, refused"),
       std::nullopt, std::nullopt,
       "get jobs info failed, get jobs resource by api failed, refused"},
      {"node data that is not text", std::nullopt, std::nullopt, v1::RawJson{"17"},
       "get nodes info failed, parse string to dbnodes failed, reply data is not a JSON text"},
      {"a node row that does not convert", std::nullopt, std::nullopt,
       [] {
         auto row = NodeRow(kHere, "server");
         row["capacity"] = "{not json";
         return TextData(nlohmann::json::array({row}));
       }(),
       "convert dbnodes to internal node resources failed, "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRemote fake = LeaderWithMembers();
    if (c.jobs) fake.SetGet(kHere, "jobs", *c.jobs);
    if (c.deleted) fake.SetGet(kHere, "jobs", *c.deleted, "deleted_at");
    if (c.nodes) fake.SetGet(kHere, "nodes", *c.nodes);
    auto s = Make(fake);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(s->IsLeader().value_or(false));
    auto init = s->Init();
    ASSERT_FALSE(init);
    EXPECT_THAT(init.error(), StartsWith(c.want_prefix));
  }
}

TEST(Scheduler, EmptyRepliesGiveAnEmptySnapshotAndNothingOutlivesTheCycle) {
  for (const v1::RawJson& empty : {v1::RawJson{}, v1::RawJson{"null"}, v1::RawJson{R"("")"},
                                   TextData(nlohmann::json::array())}) {
    FakeRemote fake = LeaderWithMembers();
    fake.SetGet(kHere, "jobs", empty);
    fake.SetGet(kHere, "nodes", empty);
    auto s = Make(fake);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(s->IsLeader().value_or(false));
    EXPECT_TRUE(s->Init());
    EXPECT_TRUE(s->djobs().empty());
    EXPECT_TRUE(s->nodes().empty());
  }
  FakeRemote fake = LeaderWithMembers();
  fake.SetGet(kHere, "nodes", TextData(nlohmann::json::array({NodeRow(kHere, "server")})));
  fake.SetGet(kHere, "jobs", TextData(nlohmann::json::array({{{"name", "a"}}})));
  auto s = Make(fake);
  ASSERT_NE(s, nullptr);
  s->schedFailedQueue().Add("a");
  s->Run();
  EXPECT_TRUE(s->djobs().empty());
  EXPECT_TRUE(s->nodes().empty());
  EXPECT_TRUE(s->networkingNodes().empty());
  EXPECT_TRUE(s->schedFailedQueue().Queue.contains("a"));  // the queue stays
}

// Fetching a token costs its server a password check: each server's token
// is fetched once for all askers and then held over the later cycles.
TEST(Scheduler, PeerTokensAreFetchedOnceAndHeldAcrossCycles) {
  FakeRemote fake = LeaderWithMembers();
  executor::Executor pool(4, "test-pool");
  scheduler* s = nullptr;
  // Inside the cycle (the probe is one of its steps), many workers ask for
  // the same peers at once.
  peers::Remote remote = fake.remote();
  std::vector<Result<std::string>> got(64);
  auto probe = remote.probe;
  remote.probe = [&](const std::string& ip) {
    if (s->peerTokens() == nullptr) {
      ADD_FAILURE() << "no token store during the cycle";
      return probe(ip);
    }
    s->pool()->ForEach(got.size(), [&](size_t i) {
      got[i] = s->peerTokens()->TokenFor(i % 2 ? "10.0.0.2" : kHere);
    });
    return probe(ip);
  };
  auto counting = NewScheduler(kHere, "server", Environment{.remote = remote, .pool = &pool});
  ASSERT_TRUE(counting);
  s = counting->get();
  EXPECT_EQ(s->peerTokens(), nullptr);
  for (int cycle = 0; cycle < 3; ++cycle) {
    fake.ClearCalls();
    s->Run();
    std::vector<std::string> fetched;
    for (const auto& call : fake.Calls()) {
      if (call.what == "token") fetched.push_back(call.ip);
    }
    // The own token once at the start, the peer's once for all askers; the
    // later cycles fetch none.
    if (cycle == 0) {
      EXPECT_THAT(fetched, ElementsAre(kHere, "10.0.0.2"));
    } else {
      EXPECT_THAT(fetched, IsEmpty());
    }
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].value_or(""), i % 2 ? "token-10.0.0.2" : "token-10.0.0.1");
    }
    EXPECT_EQ(s->peerTokens(), nullptr);  // nothing kept after the cycle
  }
}

// A server that refuses its held token (its secret was renewed) makes the
// next cycle fetch that token once again, and only that one; any other
// failure keeps it.
TEST(Scheduler, ARefusedTokenIsFetchedOnceAgain) {
  FakeRemote fake = LeaderWithMembers();
  auto s = Make(fake);
  ASSERT_NE(s, nullptr);
  auto fetched = [&fake] {
    std::vector<std::string> ips;
    for (const auto& call : fake.Calls()) {
      if (call.what == "token") ips.push_back(call.ip);
    }
    fake.ClearCalls();
    return ips;
  };
  s->Run();
  EXPECT_THAT(fetched(), ElementsAre(kHere));
  const std::vector<v1::RawJson> members = {Member(kHere, 0), Member("10.0.0.2", 1)};
  const Result<std::vector<v1::RawJson>> answers[] = {
      std::unexpected(std::string("get networking nodes by api failed, connection refused")),
      // As the client reports the token check's refusal.
      ErrorOf(restful::parseResponse(
          R"({"code":-1,"message":"Token interceptor: parse token error, signature is invalid."})")),
      members};
  fake.SetMembers(kHere, answers[0]);
  s->Run();
  EXPECT_THAT(fetched(), IsEmpty());  // not a refusal: the token is kept
  fake.SetMembers(kHere, answers[1]);
  s->Run();
  EXPECT_THAT(fetched(), IsEmpty());  // refused now, fetched by the next cycle
  fake.SetMembers(kHere, answers[2]);
  s->Run();
  EXPECT_THAT(fetched(), ElementsAre(kHere));
  s->Run();
  EXPECT_THAT(fetched(), IsEmpty());
}

TEST(Scheduler, IntervalsAndTheQueueReset) {
  FakeRemote fake;
  struct Case {
    int64_t interval;
    std::optional<int64_t> reset;
  };
  for (const Case& c : std::vector<Case>{{10, 60},
                                         {0, 60},  // the queue's default stands for 0
                                         {5, 30},
                                         {-1, std::nullopt},
                                         {INT64_MAX / 6, INT64_MAX / 6 * 6},
                                         {INT64_MAX / 6 + 1, std::nullopt}}) {
    SCOPED_TRACE(c.interval);
    auto s = NewScheduler(kHere, "server", Environment{.remote = fake.remote()},
                          {WithSyncIntervalTime(c.interval)});
    ASSERT_EQ(s.has_value(), c.reset.has_value());
    if (!s) {
      EXPECT_THAT(s.error(), HasSubstr("out of range"));
      continue;
    }
    EXPECT_EQ((*s)->syncIntervalTime(), c.interval);
    EXPECT_EQ((*s)->schedFailedQueue().ResetDuration, *c.reset);
  }
}

}  // namespace
}  // namespace quellith::scheduler
