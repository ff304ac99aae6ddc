// The leader's push with a ledger across cycles: a member gets everything
// once, then only what changed since its last acknowledged push, in
// bounded batches.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "pkg/clientset/testing/recording_server.h"
#include "pkg/manager/leader_sync.h"
#include "pkg/manager/push_ledger.h"
#include "pkg/manager/workers.h"
#include "util/executor/executor.h"

namespace quellith::manager::push_test {
namespace {

using clientset::testing::ErrorEnvelope;
using clientset::testing::OkEnvelope;
using clientset::testing::RecordedRequest;
using clientset::testing::RecordingServer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using json = nlohmann::json;

constexpr const char* kJobsPath = "/duzed-quellith/api/resources/jobs";
constexpr const char* kUsersPath = "/duzed-quellith/api/oauth/users";
constexpr const char* kSecretsPath = "/duzed-quellith/api/oauth/secrets";

std::string Param(const RecordedRequest& request, const std::string& key,
                  const std::string& absent) {
  auto found = request.params.find(key);
  return found == request.params.end() ? absent : found->second;
}

json JobRow(const std::string& name, int64_t version) {
  return {{"name", name}, {"status", "Running"}, {"resourceVersion", version}};
}
json JobRows(const std::vector<std::string>& names, int64_t version = 1) {
  json rows = json::array();
  for (const auto& name : names) rows.push_back(JobRow(name, version));
  return rows;
}
json UserRows(const std::vector<std::string>& names,
              const std::string& created = "2026-01-01T00:00:00Z") {
  json rows = json::array();
  for (const auto& name : names)
    rows.push_back({{"userName", name}, {"passwordHash", "h-" + name}, {"CreatedAt", created}});
  return rows;
}

// A leader (host 1) and members on one loopback block, one port. The
// leader's jobs listing answers `all` to a read without "updated_at" and
// `changed` to a read with it; its users listing answers `users`. Each push
// is one cycle: a token store of its own, the one ledger throughout, whose
// clock the test sets.
class Networking {
 public:
  Networking(int block, int hosts) : pool_(4, "push-test") {
    prefix_ = "127.0." + std::to_string(block) + ".";
    for (int attempt = 0; attempt < 5 && !Start(hosts); ++attempt) servers_.clear();
    clients_ = clientset::NewClientset({Ip(1), port_, ""});
    remote_.fetch_token = [this](const std::string& ip) -> Result<std::string> {
      std::lock_guard lock(mu_);
      if (token_fails.contains(ip)) return std::unexpected(std::string("connection refused"));
      return "tok-" + ip;
    };
    servers_[1]->RespondWith([this](const RecordedRequest& request) {
      std::lock_guard lock(mu_);
      json rows = json::array();
      if (request.path == kJobsPath) {
        // One page of the listing, as the route answers it.
        const json& listed = request.params.contains("updated_at") ? changed : all;
        const size_t offset = std::stoul(Param(request, "offset", "0"));
        const size_t limit = std::stoul(Param(request, "limit", "1000000"));
        for (size_t i = offset; i < listed.size() && i < offset + limit; ++i)
          rows.push_back(listed[i]);
        // Jobs removed on the leader while it is read.
        if (offset == 0 && drop_after_first_page > 0) {
          all.erase(all.begin(), all.begin() + std::min<size_t>(drop_after_first_page, all.size()));
          drop_after_first_page = 0;
        }
      }
      if (request.path == kUsersPath) rows = users;
      if (request.path == kSecretsPath && request.method == "GET") rows = secrets;
      return RecordingServer::Answer{.status = 200, .body = OkEnvelope(json(rows.dump()).dump())};
    });
  }

  std::string Ip(int host) const { return prefix_ + std::to_string(host); }
  RecordingServer& Server(int host) { return *servers_.at(host); }

  void Serve(json jobs_all, json jobs_changed, json user_rows) {
    std::lock_guard lock(mu_);
    all = std::move(jobs_all);
    changed = std::move(jobs_changed);
    users = std::move(user_rows);
  }

  // One cycle's push to the leader and `hosts`.
  Outcome Push(const std::vector<int>& hosts) {
    clientset::PeerTokenStore tokens(Ip(1), "tok-" + Ip(1), remote_.fetch_token);
    ResourceManager rm = Manager(tokens);
    return syncLeaderResourcesToNodes(rm, MembersOf(hosts));
  }

  // One whole cycle of the leader's synchronisation with the leader and
  // `hosts`: the gathering, then the push.
  Outcome Cycle(const std::vector<int>& hosts) {
    clientset::PeerTokenStore tokens(Ip(1), "tok-" + Ip(1), remote_.fetch_token);
    ResourceManager rm = Manager(tokens);
    return handleRemoteNodesResources(rm, MembersOf(hosts));
  }

  // The names of the rows each sync request to `path` at `host` carried,
  // one list per request, since the last Forget.
  std::vector<std::vector<std::string>> Posted(int host, const std::string& path) {
    std::vector<std::vector<std::string>> posted;
    for (const auto& request : Server(host).Requests()) {
      if (request.method != "POST" || request.path != path + "/sync") continue;
      std::vector<std::string> names;
      for (const auto& row : json::parse(request.body))
        names.push_back(row.value("name", row.value("userName", "")));
      posted.push_back(names);
    }
    return posted;
  }
  // The "updated_at" of each first page of a jobs read on the leader ("-"
  // for none), sorted.
  std::vector<std::string> JobReads() {
    std::vector<std::string> reads;
    for (const auto& request : Server(1).Requests()) {
      if (request.method != "GET" || request.path != kJobsPath) continue;
      if (Param(request, "offset", "0") != "0") continue;
      auto since = request.params.find("updated_at");
      reads.push_back(since == request.params.end() ? "-" : since->second);
    }
    std::sort(reads.begin(), reads.end());
    return reads;
  }
  void Forget() {
    for (auto& [host, server] : servers_) server->ClearRequests();
  }

  // The instant `seconds` after the test's start, as the ledger's clock.
  static v1::Time At(int64_t seconds) {
    return v1::Time::FromUnixNanos((1'780'000'000 + seconds) * 1'000'000'000);
  }
  // What a read begun at At(seconds) leads the next read to ask for.
  static std::string SinceReadAt(int64_t seconds) {
    return At(seconds - kJobsReadMargin.count()).RFC3339();
  }

  v1::Time now = At(0);
  PushLedger ledger{[this] { return now; }};
  std::set<std::string> token_fails;
  size_t drop_after_first_page = 0;  // guarded by mu_ once a push runs
  json secrets = json::array();      // the leader's signing secrets; set before a cycle

 private:
  ResourceManager Manager(clientset::PeerTokenStore& tokens) {
    return ResourceManager{.nodeIp = Ip(1),
                           .nodeType = "server",
                           .clients = clients_,
                           .labels = {},
                           .adminToken = "tok-" + Ip(1),
                           .tokens = tokens,
                           .executor = pool_,
                           .remote = remote_,
                           .standIns = standIns_,
                           .pushLedger = &ledger};
  }
  Members MembersOf(const std::vector<int>& hosts) const {
    Members members = {Member(1)};
    for (int host : hosts) members.push_back(Member(host));
    return members;
  }
  v1::DBNetworkingNode Member(int host) const {
    v1::DBNetworkingNode member;
    member.IP = Ip(host);
    member.NodeType = "server";
    member.RelativeOrder = host - 1;
    return member;
  }
  bool Start(int hosts) {
    auto first = std::make_unique<RecordingServer>(Ip(1), 0);
    if (!first->ok()) return false;
    port_ = first->port();
    servers_[1] = std::move(first);
    for (int host = 2; host <= hosts; ++host) {
      auto server = std::make_unique<RecordingServer>(Ip(host), port_);
      if (!server->ok()) return false;
      server->ReplyToAll(200, OkEnvelope("\"ok\""));
      servers_[host] = std::move(server);
    }
    return true;
  }

  std::mutex mu_;
  json all = json::array(), changed = json::array(), users = json::array();
  std::string prefix_;
  int port_ = 0;
  std::map<int, std::unique_ptr<RecordingServer>> servers_;
  peers::Remote remote_;
  PassStandIns standIns_;
  clientset::Clientset clients_;
  executor::Executor pool_;
};

TEST(LeaderPushDeltaTest, FirstPushIsWholeThenOnlyWhatChanged) {
  Networking net(110, 3);
  net.Serve(JobRows({"j1", "j2", "j3"}), json::array(), UserRows({"u1", "u2"}));
  ASSERT_TRUE(net.Push({2, 3}).has_value());
  EXPECT_THAT(net.JobReads(), ElementsAre("-"));
  for (int host : {2, 3}) {
    EXPECT_THAT(net.Posted(host, kJobsPath), ElementsAre(ElementsAre("j1", "j2", "j3")));
    EXPECT_THAT(net.Posted(host, kUsersPath), ElementsAre(ElementsAre("u1", "u2")));
  }

  // j2 changed and u3 came: only they go, after one read from the first
  // read's start less the margin, shared by both members.
  net.Forget();
  net.now = Networking::At(10);
  net.Serve(JobRows({"j1", "j2", "j3"}), JobRows({"j2"}, 2), UserRows({"u1", "u2", "u3"}));
  ASSERT_TRUE(net.Push({2, 3}).has_value());
  EXPECT_THAT(net.JobReads(), ElementsAre(Networking::SinceReadAt(0)));
  for (int host : {2, 3}) {
    EXPECT_THAT(net.Posted(host, kJobsPath), ElementsAre(ElementsAre("j2")));
    EXPECT_THAT(net.Posted(host, kUsersPath), ElementsAre(ElementsAre("u3")));
  }

  // Nothing changed: no request reaches a member.
  net.Forget();
  net.now = Networking::At(20);
  net.Serve(JobRows({"j1", "j2", "j3"}), json::array(), UserRows({"u1", "u2", "u3"}));
  ASSERT_TRUE(net.Push({2, 3}).has_value());
  EXPECT_THAT(net.JobReads(), ElementsAre(Networking::SinceReadAt(10)));
  for (int host : {2, 3}) EXPECT_TRUE(net.Server(host).Requests().empty()) << host;
}

TEST(LeaderPushDeltaTest, AMemberWhosePushFailedGetsEverythingNext) {
  Networking net(111, 3);
  net.Serve(JobRows({"j1", "j2"}), json::array(), UserRows({"u1"}));
  ASSERT_TRUE(net.Push({2, 3}).has_value());

  // C refuses jobs: the batch goes twice, then C's push has failed.
  net.Server(3).Reply(std::string(kJobsPath) + "/sync", 500, ErrorEnvelope(500, "disk full"));
  net.Forget();
  net.now = Networking::At(10);
  net.Serve(JobRows({"j1", "j2"}), JobRows({"j2"}, 2), UserRows({"u1"}));
  Outcome failed = net.Push({2, 3});
  ASSERT_FALSE(failed.has_value());
  EXPECT_THAT(failed.error(), HasSubstr("sync jobs to remote node=" + net.Ip(3) + " failed, "));
  EXPECT_THAT(net.Posted(3, kJobsPath), ElementsAre(ElementsAre("j2"), ElementsAre("j2")));

  // C answers again: it may have stored part of what it failed, or come
  // back with anything, so it gets everything; B is read for from the push
  // just done.
  net.Server(3).Reply(std::string(kJobsPath) + "/sync", 200, OkEnvelope("\"ok\""));
  net.Forget();
  net.now = Networking::At(20);
  ASSERT_TRUE(net.Push({2, 3}).has_value());
  EXPECT_THAT(net.JobReads(), ElementsAre("-", Networking::SinceReadAt(10)));
  EXPECT_THAT(net.Posted(3, kJobsPath), ElementsAre(ElementsAre("j1", "j2")));
  EXPECT_THAT(net.Posted(3, kUsersPath), ElementsAre(ElementsAre("u1")));
}

TEST(LeaderPushDeltaTest, ANewReturningOrUnreachedMemberGetsEverything) {
  Networking net(112, 3);
  const json all = JobRows({"j1", "j2"});
  net.Serve(all, json::array(), UserRows({"u1"}));
  ASSERT_TRUE(net.Push({2}).has_value());

  const std::vector<std::string> whole = {"j1", "j2"};
  const std::vector<std::string> none;
  struct Step {
    std::string name;
    std::function<void()> before;
    std::vector<int> members;
    json changed;                                  // the leader's rows changed of late
    std::map<int, std::vector<std::string>> jobs;  // what each member gets
  };
  const std::vector<Step> steps = {
      {"C joins", [] {}, {2, 3}, json::array(), {{2, none}, {3, whole}}},
      {"C is left out of one cycle", [] {}, {2}, json::array(), {{2, none}}},
      {"C is back", [] {}, {2, 3}, json::array(), {{2, none}, {3, whole}}},
      // Only a member with something to get is reached at all.
      {"C's token cannot be had",
       [&] { net.token_fails.insert(net.Ip(3)); },
       {2, 3},
       JobRows({"j2"}, 2),
       {{2, {"j2"}}, {3, none}}},
      {"C answers again",
       [&] { net.token_fails.clear(); },
       {2, 3},
       json::array(),
       {{2, none}, {3, whole}}},
      {"an hour on, every member",
       [&] { net.now = Networking::At(3600 + 100); },
       {2, 3},
       json::array(),
       {{2, whole}, {3, whole}}},
  };
  int64_t second = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    net.Forget();
    net.now = Networking::At(second += 10);
    step.before();
    net.Serve(all, step.changed, UserRows({"u1"}));
    (void)net.Push(step.members);
    for (const auto& [host, jobs] : step.jobs) {
      if (jobs.empty()) {
        EXPECT_TRUE(net.Posted(host, kJobsPath).empty()) << host;
        continue;
      }
      EXPECT_THAT(net.Posted(host, kJobsPath), ElementsAre(jobs)) << host;
      if (jobs == whole) {
        EXPECT_THAT(net.Posted(host, kUsersPath), ElementsAre(ElementsAre("u1"))) << host;
      }
    }
  }
}

json SecretRows(const std::vector<std::string>& keys) {
  json rows = json::array();
  int64_t version = 1;
  for (const auto& key : keys) rows.push_back({{"secret", key}, {"version", version++}});
  return rows;
}

// What befalls member B between two cycles of the whole synchronisation.
enum class Befalls { kNothing, kPushFails, kNoToken, kSilent, kRefusesToken, kNewStore };

// The leader cannot vouch for a member it could not reach, whose token it
// refused, whose push failed, or whose store is not the one that
// acknowledged the pushes (its signing secrets are gone): that member gets
// everything in its next push it can take. Any other member gets only what
// changed.
TEST(LeaderPushDeltaTest, TheLeaderForgetsAMemberItCannotVouchFor) {
  struct Case {
    std::string name;
    Befalls befalls;
    // The cycles in which B is sent every job (forgotten by the gathering
    // of that cycle or the push of the one before).
    std::set<int> whole_in;
  };
  const std::vector<Case> cases = {
      {"nothing befalls it", Befalls::kNothing, {}},
      {"its push fails", Befalls::kPushFails, {3}},
      {"its token cannot be had", Befalls::kNoToken, {3}},
      {"its API server does not answer", Befalls::kSilent, {2, 3}},
      {"it refuses its token", Befalls::kRefusesToken, {2, 3}},
      {"its store was made anew", Befalls::kNewStore, {2}},
  };
  int block = 116;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Networking net(block++, 2);
    std::mutex mu;
    Befalls now = Befalls::kNothing;
    net.Server(2).RespondWith([&](const RecordedRequest& request) {
      std::lock_guard lock(mu);
      const bool push = request.method == "POST";
      if (now == Befalls::kSilent) return RecordingServer::Answer{.status = 503, .body = "busy"};
      if (now == Befalls::kRefusesToken)
        return RecordingServer::Answer{
            .status = 401, .body = ErrorEnvelope(401, "Token interceptor: token is not valid")};
      if (now == Befalls::kPushFails && push)
        return RecordingServer::Answer{.status = 500, .body = ErrorEnvelope(500, "disk full")};
      if (request.path == kSecretsPath && !push)
        return RecordingServer::Answer{
            .status = 200,
            .body = OkEnvelope(
                json(SecretRows(now == Befalls::kNewStore ? std::vector<std::string>{"s9"}
                                                          : std::vector<std::string>{"s1", "s2"})
                         .dump())
                    .dump())};
      return RecordingServer::Answer{.status = 200, .body = OkEnvelope("\"ok\"")};
    });
    net.secrets = SecretRows({"s1", "s2"});
    net.Serve(JobRows({"j1", "j2"}), json::array(), UserRows({"u1"}));
    (void)net.Cycle({2});
    ASSERT_THAT(net.Posted(2, kJobsPath), ElementsAre(ElementsAre("j1", "j2")));

    for (int cycle : {2, 3}) {
      net.Forget();
      net.now = Networking::At(10 * cycle);
      {
        std::lock_guard lock(mu);
        now = cycle == 2 ? test.befalls : Befalls::kNothing;
        if (cycle == 2 && test.befalls == Befalls::kNoToken) net.token_fails.insert(net.Ip(2));
        if (cycle == 3) net.token_fails.clear();
      }
      // Only a failing push needs something to push; the other faults are
      // for the gathering to find.
      const bool changed = cycle == 2 && test.befalls == Befalls::kPushFails;
      net.Serve(JobRows({"j1", "j2"}), changed ? JobRows({"j2"}, 2) : json::array(),
                UserRows({"u1"}));
      (void)net.Cycle({2});
      bool whole = false;
      for (const auto& posted : net.Posted(2, kJobsPath))
        whole = whole || posted == std::vector<std::string>{"j1", "j2"};
      EXPECT_EQ(whole, test.whole_in.contains(cycle)) << "cycle " << cycle;
    }
  }
}

// The push never carried a deletion: the garbage worker removes deleted
// rows on every member. A row deleted on the leader costs no request; one
// deleted and made anew (a new row) goes as any changed row.
TEST(LeaderPushDeltaTest, DeletedRowsAreNotSentAndRowsMadeAnewAre) {
  Networking net(113, 2);
  net.Serve(JobRows({"j1", "j2"}), json::array(), UserRows({"u1", "u2"}));
  ASSERT_TRUE(net.Push({2}).has_value());

  net.Forget();
  net.now = Networking::At(10);
  net.Serve(JobRows({"j1"}), json::array(), UserRows({"u1"}));
  ASSERT_TRUE(net.Push({2}).has_value());
  EXPECT_TRUE(net.Server(2).Requests().empty());

  net.Forget();
  net.now = Networking::At(20);
  json users = UserRows({"u1"});
  users.push_back(UserRows({"u2"}, "2026-02-01T00:00:00Z")[0]);
  net.Serve(JobRows({"j1", "j2"}, 3), JobRows({"j2"}, 3), users);
  ASSERT_TRUE(net.Push({2}).has_value());
  EXPECT_THAT(net.Posted(2, kJobsPath), ElementsAre(ElementsAre("j2")));
  EXPECT_THAT(net.Posted(2, kUsersPath), ElementsAre(ElementsAre("u2")));
}

// A long push goes out in bounded batches one after another; a batch that
// fails once is sent again and the push goes on; one that fails twice ends
// that member's push, and the next cycle sends it all again.
TEST(LeaderPushDeltaTest, ALongPushGoesInBatchesEachWithItsOwnTry) {
  Networking net(114, 3);
  const size_t count = 2 * kPushBatchRows + 34;
  std::vector<std::string> names;
  for (size_t i = 0; i < count; ++i) names.push_back("j" + std::to_string(i));
  net.Serve(JobRows(names), json::array(), json::array());
  std::mutex mu;
  int b_batches = 0;
  net.Server(2).RespondWith([&](const RecordedRequest&) {
    std::lock_guard lock(mu);
    const bool refuse = ++b_batches == 2;  // B refuses the second batch once
    return RecordingServer::Answer{
        .status = 200, .body = refuse ? ErrorEnvelope(500, "busy") : OkEnvelope("\"ok\"")};
  });
  net.Server(3).ReplyToBody(std::string(kJobsPath) + "/sync",
                            "\"j" + std::to_string(kPushBatchRows) + "\"", 200,
                            ErrorEnvelope(500, "disk full"));  // C refuses the second batch
  Outcome pushed = net.Push({2, 3});
  ASSERT_FALSE(pushed.has_value());
  EXPECT_THAT(pushed.error(), HasSubstr("remote node=" + net.Ip(3)));
  EXPECT_THAT(pushed.error(), ::testing::Not(HasSubstr("remote node=" + net.Ip(2))));

  auto sizes = [&](int host) {
    std::vector<size_t> out;
    for (const auto& batch : net.Posted(host, kJobsPath)) out.push_back(batch.size());
    return out;
  };
  EXPECT_THAT(sizes(2), ElementsAre(kPushBatchRows, kPushBatchRows, kPushBatchRows, 34u));
  EXPECT_THAT(sizes(3), ElementsAre(kPushBatchRows, kPushBatchRows, kPushBatchRows));

  // B acknowledged: it is read for from then on; C gets everything again.
  net.Forget();
  net.now = Networking::At(10);
  net.Server(3).RespondWith([](const RecordedRequest&) {
    return RecordingServer::Answer{.status = 200, .body = OkEnvelope("\"ok\"")};
  });
  ASSERT_TRUE(net.Push({2, 3}).has_value());
  EXPECT_THAT(net.JobReads(), ElementsAre("-", Networking::SinceReadAt(0)));
  EXPECT_TRUE(net.Posted(2, kJobsPath).empty());
  EXPECT_EQ(sizes(3).size(), 3u);
}

// A read during which the table moved by more than the pages' overlap may
// have passed rows over: what it read goes, but the member is read for from
// the start again next cycle.
TEST(LeaderPushDeltaTest, ATableThatMovedWhileReadIsReadWholeAgain) {
  Networking net(115, 2);
  std::vector<std::string> names;
  for (size_t i = 0; i < kJobsReadPage + 200; ++i) names.push_back("j" + std::to_string(i));
  net.Serve(JobRows(names), json::array(), json::array());
  net.drop_after_first_page = kJobsPageOverlap + 50;
  ASSERT_TRUE(net.Push({2}).has_value());
  EXPECT_FALSE(net.Posted(2, kJobsPath).empty());

  net.Forget();
  net.now = Networking::At(10);
  ASSERT_TRUE(net.Push({2}).has_value());
  EXPECT_THAT(net.JobReads(), ElementsAre("-"));
  size_t sent = 0;
  for (const auto& batch : net.Posted(2, kJobsPath)) sent += batch.size();
  EXPECT_EQ(sent, names.size() - kJobsPageOverlap - 50);

  // Read whole this time: from now on only what changed.
  net.Forget();
  net.now = Networking::At(20);
  ASSERT_TRUE(net.Push({2}).has_value());
  EXPECT_THAT(net.JobReads(), ElementsAre(Networking::SinceReadAt(10)));
  EXPECT_TRUE(net.Posted(2, kJobsPath).empty());
}

}  // namespace
}  // namespace quellith::manager::push_test
