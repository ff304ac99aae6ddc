// The leader's synchronisation against stub members: one table of merges
// over a single cycle, and the cases that take two cycles (a failed fetch,
// a failed push to the leader's own server). Every case also checks the
// tokens: each push and reset carries its receiver's own token, each peer's
// token is fetched at most once per cycle, and action fetches and the
// removed nodes' list reads carry none.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/networking/action_check.h"
#include "pkg/networking/testing/stub_networking.h"
#include "util/log/log_capture.h"

namespace quellith::networking {
namespace {

using namespace testing;  // NOLINT
using ::testing::HasSubstr;

constexpr const char* kL = "127.0.0.41";  // the local server, the leader
constexpr const char* kB = "127.0.0.42";
constexpr const char* kC = "127.0.0.43";
constexpr const char* kN = "127.0.0.44";  // a node that joins
constexpr const char* kE = "127.0.0.45";  // an end-side member
constexpr const char* kF = "127.0.0.46";
constexpr const char* kZ = "127.0.0.49";  // a node of another networking

const std::vector<std::string> kAll = {kL, kB, kC, kN, kE, kF, kZ};

// What the leader pushed to its own server.
struct Push {
  std::vector<std::string> update;  // "ip host status ready version"
  std::vector<std::string> deletes;
  std::vector<int> actions;  // the ids of "SyncActions"
};

Push LastPush(const RecordingServer& local) {
  auto pushes = To(local, "/networking/sync");
  EXPECT_FALSE(pushes.empty());
  if (pushes.empty()) return {};
  auto body = nlohmann::json::parse(pushes.back().body);
  EXPECT_TRUE(body["UpdateNodes"].is_array());
  EXPECT_TRUE(body["DeleteNodes"].is_array());
  EXPECT_TRUE(body["SyncActions"].is_array());
  Push push;
  for (const auto& e : body["UpdateNodes"]) {
    push.update.push_back(e["ip"].get<std::string>() + " " + e["host_name"].get<std::string>() +
                          " " + e.value("status", "-") + " " + e.value("ready", "-") + " " +
                          std::to_string(e.value("last_version", int64_t{-1})));
  }
  for (const auto& e : body["DeleteNodes"]) push.deletes.push_back(e["ip"]);
  for (const auto& a : body["SyncActions"]) push.actions.push_back(a["id"]);
  return push;
}

// The IPs whose server got a request to the route (and, when given, with
// the query value version=`version`).
std::set<std::string> Receivers(StubNetworking& stubs, const std::string& route,
                                const std::string& version = "") {
  std::set<std::string> out;
  for (const auto& [ip, server] : stubs.servers()) {
    for (const auto& r : To(*server, route)) {
      auto found = r.params.find("version");
      if (version.empty() || (found != r.params.end() && found->second == version)) out.insert(ip);
    }
  }
  return out;
}

// The token rules, over the requests recorded since the servers were
// cleared: the local token was fetched `own_fetches` times, a peer's at
// most once (tokens are held across cycles: a fetch costs its server a
// password check).
void ExpectTokens(StubNetworking& stubs, const std::string& local, int own_fetches) {
  for (const auto& [ip, server] : stubs.servers()) {
    SCOPED_TRACE(ip);
    int listings = 0;
    for (const auto& r : server->Requests()) {
      SCOPED_TRACE(r.method + " " + r.path + "?" + r.query);
      if (r.path == kApi + "/oauth/tokens") {
        ++listings;
        EXPECT_FALSE(r.has_authorization);
      } else if (r.path == kApi + "/networking/sync" || r.path == kApi + "/networking/reset") {
        EXPECT_EQ(r.authorization, "Bearer " + TokenOf(ip));
      } else if (r.path == kApi + "/networking/actions" ||
                 (r.path == kApi + "/networking/nodes" && ip != local)) {
        EXPECT_FALSE(r.has_authorization);
      }
    }
    if (ip == local) {
      EXPECT_EQ(listings, own_fetches);
    } else {
      EXPECT_LE(listings, 1);
    }
  }
}

struct Case {
  std::string name;
  std::vector<Row> listed;  // the leader's table; the leader is reported
  std::map<std::string, std::vector<Act>> actions;
  std::map<std::string, std::vector<Row>> own_lists;  // the members' own tables
  std::map<std::string, std::string> health;          // default "Ready"
  int sync_actions = 100;
  Push push;
  std::set<std::string> asked;  // asked for actions from version 101 on
  std::set<std::string> pushed;
  std::set<std::string> reset;
  std::string logged;
};

const std::string kReadyL = std::string(kL) + " host-local Ready 4/4 ";

constexpr int64_t kDayMs = int64_t{24} * 3600 * 1000;

std::string Entry(const std::string& ip, const std::string& rest) {
  return ip + " h-" + ip + " " + rest;
}

TEST(NetworkingSync, MergeTable) {
  const std::vector<Case> cases = {
      {.name = "an add at 105 and a delete at 107 in one fetch: removed",
       .listed = {{kL}, {kB}, {kC}},
       .actions = {{kB, {{1, 0, 105, {{kN, "server"}}}, {2, 1, 107, {{kN, "server"}}}}}},
       .push = {.update = {kReadyL + "107", Entry(kB, "Ready 4/4 107"), Entry(kC, "Ready 4/4 107")},
                .deletes = {kN},
                .actions = {1, 2}},
       .asked = {kL, kB, kC},
       .pushed = {kL, kB, kC},
       .logged = "Networking removed node=127.0.0.44 was never listed here, it is not reset."},
      {.name = "a delete at 105 and an add at 107: a member, last, pushed from the next cycle",
       .listed = {{kL}, {kB}, {kC}},
       .actions = {{kB, {{1, 1, 105, {{kN, "server"}}}, {2, 0, 107, {{kN, "server"}}}}}},
       .push = {.update = {kReadyL + "107", Entry(kB, "Ready 4/4 107"), Entry(kC, "Ready 4/4 107"),
                           std::string(kN) + "  Ready 4/4 107"},
                .actions = {1, 2}},
       .asked = {kL, kB, kC},
       .pushed = {kL, kB, kC},
       .logged = "Networking node=127.0.0.44 joins with this push, it gets the member list in the "
                 "next cycle."},
      {.name = "an add for a member keeps its entry and place",
       .listed = {{kL}, {kB}, {kC}},
       .actions = {{kC, {{5, 0, 109, {{kB, "server"}}}}}},
       .push = {.update = {kReadyL + "109", Entry(kB, "Ready 4/4 109"), Entry(kC, "Ready 4/4 109")},
                .actions = {5}},
       .asked = {kL, kB, kC},
       .pushed = {kL, kB, kC}},
      {.name = "the same delete from two members: one removed entry, one reset",
       .listed = {{kL}, {kB}, {kC}, {kF}},
       .actions = {{kB, {{3, 1, 108, {{kF, "server"}}}}}, {kC, {{3, 1, 108, {{kF, "server"}}}}}},
       .own_lists = {{kF, {{kF}, {kL}, {kB}, {kC}}}},
       .push = {.update = {kReadyL + "108", Entry(kB, "Ready 4/4 108"), Entry(kC, "Ready 4/4 108")},
                .deletes = {kF},
                .actions = {3, 3}},
       .asked = {kL, kB, kC, kF},
       .pushed = {kL, kB, kC},
       .reset = {kF}},
      {.name = "a leave by the daemon's own request gets no reset",
       .listed = {{kL}, {kB}, {kF}},
       .actions = {{kB, {{3, 1, 108, {{kF, "server"}}, "networking-controller"}}}},
       .own_lists = {{kF, {{kF}, {kL}, {kB}}}},
       .push = {.update = {kReadyL + "108", Entry(kB, "Ready 4/4 108")},
                .deletes = {kF},
                .actions = {3}},
       .asked = {kL, kB, kF},
       .pushed = {kL, kB}},
      {.name = "a removed node that has joined another networking is not reset",
       .listed = {{kL}, {kB}, {kF}},
       .actions = {{kB, {{3, 1, 108, {{kF, "server"}}}}}},
       .own_lists = {{kF, {{kZ}, {kF}}}},
       .push = {.update = {kReadyL + "108", Entry(kB, "Ready 4/4 108")},
                .deletes = {kF},
                .actions = {3}},
       .asked = {kL, kB, kF},
       .pushed = {kL, kB},
       .logged = "Networking removed node=127.0.0.46 no longer lists this networking, it is not "
                 "reset."},
      {.name = "a removed node whose list cannot be read counts as a failed reset",
       .listed = {{kL}, {kB}, {kF}},
       .actions = {{kB, {{3, 1, 108, {{kF, "server"}}}}}},
       .push = {.update = {kReadyL + "108", Entry(kB, "Ready 4/4 108")},
                .deletes = {kF},
                .actions = {3}},
       .asked = {kL, kB, kF},
       .pushed = {kL, kB},
       .logged = "Some remote nodes sync failed, detail: read networking nodes of removed "
                 "node=127.0.0.46 failed, "},
      {.name = "a damaged action is skipped while the member's others merge",
       .listed = {{kL}, {kB}},
       .actions = {{kB, {{1, 0, 150, {}, "bob", "not json"}, {2, 0, 160, {{kN, "server"}}}}}},
       .push = {.update = {kReadyL + "160", Entry(kB, "Ready 4/4 160"),
                           std::string(kN) + "  Ready 4/4 160"},
                .actions = {2}},
       .asked = {kL, kB},
       .pushed = {kL, kB},
       .logged = "sync get nodelist from remote nodes error, convert string to nodes failed, "},
      {.name = "a join from a clock a day ahead is left out: the watermark stays in the present",
       .listed = {{kL}, {kB}, {kC}},
       .actions = {{kB, {{1, 0, NowMillis() + kDayMs, {{kN, "server"}}}}},
                   {kC, {{2, 0, 150, {{kF, "server"}}}}}},
       .push = {.update = {kReadyL + "150", Entry(kB, "Ready 4/4 150"), Entry(kC, "Ready 4/4 150"),
                           std::string(kF) + "  Ready 4/4 150"},
                .actions = {2}},
       .asked = {kL, kB, kC},
       .pushed = {kL, kB, kC},
       .logged = "lies ahead of the leader's clock"},
      {.name = "an action older than the version asked for is left out",
       .listed = {{kL}, {kB}},
       .actions = {{kB, {{1, 1, 50, {{kB, "server"}}}}}},
       .push = {.update = {kReadyL + "100", Entry(kB, "Ready 4/4 100")}},
       .asked = {kL, kB},
       .pushed = {kL, kB},
       .logged = "version 50 lies before version 101 that the member was asked from"},
      {.name = "an action without a version is left out, the others merge and travel",
       .listed = {{kL}, {kB}},
       .actions = {{kB,
                    {{1, 0, 0, {{kF, "server"}}, "bob", "", /*no_version=*/true},
                     {2, 0, 160, {{kN, "server"}}}}}},
       .push = {.update = {kReadyL + "160", Entry(kB, "Ready 4/4 160"),
                           std::string(kN) + "  Ready 4/4 160"},
                .actions = {2}},
       .asked = {kL, kB},
       .pushed = {kL, kB},
       .logged = "sync get nodelist from remote nodes error, the action has no version (member="
                 "127.0.0.42, action id=1), the action is left out."},
      {.name = "actions naming what no request could name are left out",
       .listed = {{kL}, {kB}},
       .actions = {{kB,
                    {{1, 0, 110, {{"a b", "server"}}},
                     {2, 0, 111, {{"", "server"}}},
                     {3, 0, 112, {{"198.18.0.300", "server"}}},
                     {4, 0, 113, {{"http://127.0.0.44:18080/x", "server"}}},
                     {5, 0, 114, {{std::string(5000, '1'), "server"}}},
                     {6, 0, 115, {{kF, "worker"}}},
                     {7, 0, 116, {{kF, ""}}},
                     {8, 0, 117, {{kN, "server"}, {"a b", "end-side"}}},
                     {9, 7, 118, {{kN, "server"}}},
                     {10, 0, 120, {{kN, "end-side"}}}}}},
       .push = {.update = {kReadyL + "120", Entry(kB, "Ready 4/4 120"),
                           std::string(kN) + "  Ready 4/4 120"},
                .actions = {10}},
       .asked = {kL, kB},
       .pushed = {kL, kB},
       .logged = "1111... ("},
      {.name = "a listed member no request could name is dropped from the list",
       .listed = {{kL}, {kB}, {"a b"}, {kC, "worker"}},
       .push = {.update = {kReadyL + "100", Entry(kB, "Ready 4/4 100")}},
       .asked = {kL, kB},
       .pushed = {kL, kB},
       .logged = "Networking drops member ip=a b node_type=server from the list, a b is invalid "
                 "ip address."},
      {.name = "a member stored \"Failed\" is not asked, and stays listed, last",
       .listed = {{kL}, {kB, "server", "Failed"}, {kC}},
       .actions = {{kB, {{1, 0, 120, {{kN, "server"}}}}}},
       .health = {{kB, "Failed"}},
       .push = {.update = {kReadyL + "100", Entry(kC, "Ready 4/4 100"),
                           Entry(kB, "Failed 0/4 100")}},
       .asked = {kL, kC},
       .pushed = {kL, kC}},
      {.name = "\"SyncActions\": the leader's newest, then the fetched ones in member order",
       .listed = {{kL}, {kB}},
       .actions = {{kL, {{1, 0, 105, {{kN, "server"}}}}}, {kB, {{4, 0, 106, {{kF, "server"}}}}}},
       .sync_actions = 2,
       .push = {.update = {kReadyL + "106", Entry(kB, "Ready 4/4 106"),
                           std::string(kN) + "  Ready 4/4 106",
                           std::string(kF) + "  Ready 4/4 106"},
                .actions = {1, 1, 4}},
       .asked = {kL, kB},
       .pushed = {kL, kB}},
      {.name = "no new action: fresh health, versions as stored, empty arrays, no reset",
       .listed = {{kL}, {kB, "server", "Running", 90}, {kC, "server", "Ready", 80}},
       .health = {{kB, "Running"}},
       .push = {.update = {kReadyL + "100", Entry(kB, "Running 2/4 90"),
                           Entry(kC, "Ready 4/4 80")}},
       .asked = {kL, kB, kC},
       .pushed = {kL, kB, kC}},
      {.name = "health order: the leader, live servers, live end-side nodes, failed last",
       .listed = {{kE, "end-side"}, {kB}, {kL}, {kC}, {kF}},
       .health = {{kB, "Failed"}, {kC, "Running"}},
       .push = {.update = {kReadyL + "100", Entry(kC, "Running 2/4 100"),
                           Entry(kF, "Ready 4/4 100"), Entry(kE, "Ready 4/4 100"),
                           Entry(kB, "Failed 0/4 100")}},
       .asked = {kE, kB, kL, kC, kF},
       .pushed = {kL, kC, kF, kE},
       .logged = "Networking sync success, all remote nodes sync update successfully."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StubNetworking stubs;
    ASSERT_TRUE(stubs.Start(kAll));
    stubs.SetNodes(kL, c.listed);
    stubs.SetLeader(kL, kL);
    for (const auto& [ip, actions] : c.actions) stubs.SetActions(ip, actions);
    for (const auto& [ip, rows] : c.own_lists) stubs.SetNodes(ip, rows);
    if (!c.own_lists.contains(kF)) {
      stubs.at(kF).Reply(kApi + "/networking/nodes", 200, ErrorEnvelope(-1, "no such table"));
    }
    stubs.health = c.health;
    auto daemon = stubs.Daemon(kL, c.sync_actions);
    log::LogCapture logs;
    daemon->Run();
    ASSERT_TRUE(daemon->IsLeader);

    const Push push = LastPush(stubs.at(kL));
    EXPECT_EQ(push.update, c.push.update);
    EXPECT_EQ(push.deletes, c.push.deletes);
    EXPECT_EQ(push.actions, c.push.actions);
    EXPECT_EQ(Receivers(stubs, "/networking/actions", "101"), c.asked);
    EXPECT_EQ(Receivers(stubs, "/networking/sync"), c.pushed);
    EXPECT_EQ(Receivers(stubs, "/networking/reset"), c.reset);
    for (const auto& ip : c.reset) EXPECT_EQ(To(stubs.at(ip), "/networking/reset").size(), 1u);
    // Every member got the same body; the leader itself is never probed.
    for (const auto& ip : c.pushed) {
      EXPECT_EQ(To(stubs.at(ip), "/networking/sync").back().body,
                To(stubs.at(kL), "/networking/sync").back().body);
    }
    EXPECT_THAT(stubs.Probes(), ::testing::Not(::testing::Contains(std::string(kL) + ":all")));
    // The leader's newest actions are asked for only when something was fetched.
    const auto limited = Receivers(stubs, "/networking/actions", "0");
    EXPECT_EQ(limited.empty(), c.push.actions.empty());
    for (const auto& r : To(stubs.at(kL), "/networking/actions")) {
      if (r.params.count("limit")) {
        EXPECT_EQ(r.params.find("limit")->second, std::to_string(c.sync_actions));
      }
    }
    ExpectTokens(stubs, kL, 1);
    EXPECT_THAT(logs.Text(), HasSubstr(c.logged));
    EXPECT_FALSE(log::MentionsNumber(logs.Text(), "7391")) << logs.Text();
  }
}

// A member whose fetch fails while another's newer action is merged: the
// watermark stays, so the next cycle asks from the old one and merges the
// missed action.
TEST(NetworkingSync, FailedFetchHoldsTheWatermark) {
  StubNetworking stubs;
  ASSERT_TRUE(stubs.Start(kAll));
  stubs.SetNodes(kL, {{kL}, {kB}, {kC}});
  stubs.SetLeader(kL, kL);
  stubs.FailActions(kB);
  stubs.SetActions(kC, {{7, 0, 300, {{kN, "server"}}}});
  auto daemon = stubs.Daemon(kL);
  {
    log::LogCapture logs;
    daemon->Run();
    EXPECT_THAT(logs.Text(), HasSubstr("sync get nodelist from remote nodes error, get actions "
                                       "from database failed, "));
  }
  EXPECT_EQ(
      LastPush(stubs.at(kL)).update,
      (std::vector<std::string>{kReadyL + "100", Entry(kB, "Ready 4/4 100"),
                                Entry(kC, "Ready 4/4 100"), std::string(kN) + "  Ready 4/4 100"}));
  ExpectTokens(stubs, kL, 1);

  stubs.StoreLastPush(kL);
  stubs.SetActions(kB, {{6, 0, 200, {{kF, "server"}}}});
  for (const auto& [ip, server] : stubs.servers()) server->ClearRequests();
  daemon->Run();
  EXPECT_EQ(Receivers(stubs, "/networking/actions", "101"),
            (std::set<std::string>{kL, kB, kC, kN}));
  const Push push = LastPush(stubs.at(kL));
  EXPECT_EQ(push.update,
            (std::vector<std::string>{
                kReadyL + "300", Entry(kB, "Ready 4/4 300"), Entry(kC, "Ready 4/4 300"),
                std::string(kN) + "  Ready 4/4 300", std::string(kF) + "  Ready 4/4 300"}));
  EXPECT_EQ(push.actions, (std::vector<int>{6, 7}));
  // N, stored by the first push, gets its first list; F joins with this one.
  EXPECT_EQ(Receivers(stubs, "/networking/sync"), (std::set<std::string>{kL, kB, kC, kN}));
  ExpectTokens(stubs, kL, 0);
}

// A member serving more actions than one cycle takes: the oldest
// kMaxActionsPerMember go, cut between two versions; the watermark stays
// below the first held back, so the next cycle asks for the rest.
TEST(NetworkingSync, OneMembersFloodIsTakenInBoundedSteps) {
  StubNetworking stubs;
  ASSERT_TRUE(stubs.Start(kAll));
  stubs.SetNodes(kL, {{kL}, {kB}});
  stubs.SetLeader(kL, kL);
  // Served newest first as a member does; two actions share each version.
  std::vector<Act> flood;
  for (int i = 2 * int(kMaxActionsPerMember) + 99; i >= 0; --i) {
    flood.push_back({i + 1, i % 2, 1000 + i / 2, {{kN, "server"}}});
  }
  stubs.SetActions(kB, flood);
  auto daemon = stubs.Daemon(kL, 0);
  log::LogCapture logs;
  daemon->Run();
  const Push push = LastPush(stubs.at(kL));
  EXPECT_EQ(push.actions.size(), kMaxActionsPerMember);
  // 1000 .. 1249 taken whole: the last taken version, below 1250 held back.
  const int64_t last = 1000 + int64_t(kMaxActionsPerMember) / 2 - 1;
  EXPECT_EQ(push.update,
            (std::vector<std::string>{kReadyL + std::to_string(last),
                                      Entry(kB, "Ready 4/4 " + std::to_string(last))}));
  EXPECT_EQ(push.deletes, std::vector<std::string>{kN});
  EXPECT_THAT(logs.Text(), HasSubstr("the rest from version=" + std::to_string(last + 1)));
  // The log names the member's entries, never its whole reply.
  EXPECT_LT(logs.Text().size(), size_t{64} << 10);
}

// A reply beyond the cap of an actions fetch is refused: the member counts
// as not read, the others' actions merge, the watermark holds.
TEST(NetworkingSync, OversizedActionsReplyIsRefused) {
  StubNetworking stubs;
  ASSERT_TRUE(stubs.Start(kAll));
  stubs.SetNodes(kL, {{kL}, {kB}, {kC}});
  stubs.SetLeader(kL, kL);
  stubs.SetActions(kB, {{1, 0, 130, {}, "bob", std::string(kMaxActionsReplyBytes + 1, 'x')}});
  stubs.SetActions(kC, {{2, 0, 140, {{kN, "server"}}}});
  auto daemon = stubs.Daemon(kL);
  log::LogCapture logs;
  daemon->Run();
  const Push push = LastPush(stubs.at(kL));
  EXPECT_EQ(push.update, (std::vector<std::string>{kReadyL + "100", Entry(kB, "Ready 4/4 100"),
                                                   Entry(kC, "Ready 4/4 100"),
                                                   std::string(kN) + "  Ready 4/4 100"}));
  EXPECT_EQ(push.actions, std::vector<int>{2});
  EXPECT_THAT(logs.Text(), HasSubstr("sync get nodelist from remote nodes error, get actions from "
                                     "database failed, "));
  EXPECT_LT(logs.Text().size(), size_t{64} << 10);
}

// A damaged row a member keeps serving is logged in the first cycle only,
// however many of them there are.
TEST(NetworkingSync, DamagedRowsAreLoggedOnce) {
  StubNetworking stubs;
  ASSERT_TRUE(stubs.Start(kAll));
  stubs.SetNodes(kL, {{kL}, {kB}});
  stubs.SetLeader(kL, kL);
  std::vector<Act> damaged;
  for (int i = 0; i < 200; ++i) damaged.push_back({i + 1, 0, 200 + i, {{"a b", "server"}}});
  stubs.SetActions(kB, damaged);
  auto daemon = stubs.Daemon(kL);
  auto count = [](const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  };
  {
    log::LogCapture logs;
    daemon->Run();
    EXPECT_EQ(count(logs.Text(), "the action is left out."), kMaxDamageLinesPerMember);
    EXPECT_THAT(logs.Text(), HasSubstr("member=127.0.0.42 served 195 more damaged actions"));
  }
  stubs.StoreLastPush(kL);
  log::LogCapture logs;
  daemon->Run();
  EXPECT_EQ(count(logs.Text(), "left out"), 0u);
  EXPECT_TRUE(LastPush(stubs.at(kL)).actions.empty());
}

// A reset is done and the push to the leader's own server fails: the next
// cycle merges the delete again, and the node, alone since its reset, is
// not reset a second time.
TEST(NetworkingSync, ResetOnceAfterAFailedOwnPush) {
  StubNetworking stubs;
  ASSERT_TRUE(stubs.Start(kAll));
  stubs.SetNodes(kL, {{kL}, {kB}, {kF}});
  stubs.SetLeader(kL, kL);
  stubs.SetActions(kB, {{3, 1, 200, {{kF, "server"}}}});
  stubs.SetNodes(kF, {{kL}, {kB}, {kF}});
  stubs.at(kL).Reply(kApi + "/networking/sync", 200, ErrorEnvelope(-1, "database is locked"));
  auto daemon = stubs.Daemon(kL);
  {
    log::LogCapture logs;
    daemon->Run();
    EXPECT_THAT(logs.Text(), HasSubstr("Some remote nodes sync failed, detail: remote "
                                       "node=127.0.0.41 sync failed, "));
  }
  EXPECT_EQ(To(stubs.at(kF), "/networking/reset").size(), 1u);
  ExpectTokens(stubs, kL, 1);

  // What the reset left on F; the leader's own table is as it was.
  stubs.SetNodes(kF, {{kF}});
  stubs.at(kL).Reply(kApi + "/networking/sync", 200, OkEnvelope("null"));
  for (const auto& [ip, server] : stubs.servers()) server->ClearRequests();
  daemon->Run();
  EXPECT_EQ(Receivers(stubs, "/networking/actions", "101"), (std::set<std::string>{kL, kB, kF}));
  const Push push = LastPush(stubs.at(kL));
  EXPECT_EQ(push.deletes, std::vector<std::string>{kF});
  EXPECT_EQ(push.update, (std::vector<std::string>{kReadyL + "200", Entry(kB, "Ready 4/4 200")}));
  EXPECT_TRUE(To(stubs.at(kF), "/networking/reset").empty());
  EXPECT_TRUE(To(stubs.at(kF), "/oauth/tokens").empty());
  ExpectTokens(stubs, kL, 0);
}

// A member whose token cannot be had gets no push, and the failure says so.
TEST(NetworkingSync, PushWithoutToken) {
  StubNetworking stubs;
  ASSERT_TRUE(stubs.Start(kAll));
  stubs.SetNodes(kL, {{kL}, {kB}, {kC}});
  stubs.SetLeader(kL, kL);
  stubs.at(kB).Reply(kApi + "/oauth/tokens", 200,
                     ErrorEnvelope(-1, "user name or password is wrong"));
  auto daemon = stubs.Daemon(kL);
  log::LogCapture logs;
  daemon->Run();
  EXPECT_EQ(Receivers(stubs, "/networking/sync"), (std::set<std::string>{kL, kC}));
  EXPECT_THAT(logs.Text(), HasSubstr("Some remote nodes sync failed, detail: remote "
                                     "node=127.0.0.42 sync failed, get admin tokens failed, "));
  EXPECT_THAT(logs.Text(), ::testing::Not(HasSubstr(kPassword)));
}

}  // namespace
}  // namespace quellith::networking
