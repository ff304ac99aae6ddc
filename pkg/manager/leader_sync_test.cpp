#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <atomic>
#include <chrono>
#include <vector>

#include "pkg/clientset/testing/recording_server.h"
#include "pkg/api/v1/json_codec.h"
#include "pkg/api/v1/sync_limits.h"
#include "pkg/api/v1/testing/filled_row.h"
#include "pkg/manager/filled_rows.h"
#include "pkg/manager/gather_budget.h"
#include "pkg/manager/leader_sync.h"
#include "pkg/manager/sync_rows.h"
#include "pkg/manager/workers.h"
#include "util/executor/executor.h"
#include "util/log/log_capture.h"

namespace quellith::manager {
namespace {

using clientset::testing::OkEnvelope;
using clientset::testing::RecordedRequest;
using clientset::testing::RecordingServer;
using ::testing::HasSubstr;
using ::testing::Not;
using json = nlohmann::json;

const std::map<std::string, std::string> kBase = {
    {"nodes", "/duzed-quellith/api/resources/nodes"},
    {"devices", "/duzed-quellith/api/resources/devices"},
    {"tasks", "/duzed-quellith/api/resources/tasks"},
    {"jobs", "/duzed-quellith/api/resources/jobs"},
    {"secrets", "/duzed-quellith/api/oauth/secrets"},
    {"users", "/duzed-quellith/api/oauth/users"},
    {"tokens", "/duzed-quellith/api/oauth/tokens"},
    {"emails", "/duzed-quellith/api/alert/emails"},
};
const std::vector<std::string> kAccountTypes = {"secrets", "users", "tokens", "emails"};

constexpr const char* kPassword = "pw-Secret-9";
constexpr const char* kMailCredential = "mail-cred-77";

// A JSON text holding `text` (the form of the sync listings' data).
std::string Quoted(const std::string& text) { return json(text).dump(); }

std::string TokenOf(const std::string& ip) { return "tok-" + ip; }

// Stub API servers on several addresses of one loopback block, all on one
// port (the leader reaches every API server on the same port).
class World {
 public:
  // `block` keeps each test on addresses of its own; host 1 is the leader.
  World(int block, int hosts, size_t threads = 8) : pool_(threads, "sync-test") {
    prefix_ = "127.0." + std::to_string(block) + ".";
    for (int attempt = 0; attempt < 5 && !Start(hosts); ++attempt) servers_.clear();
    clients_ = clientset::NewClientset({Ip(1), port_, ""});
    remote_.fetch_token = [this](const std::string& ip) -> Result<std::string> {
      std::lock_guard lock(mutex_);
      workers_.insert(std::this_thread::get_id());
      ++fetches_[ip];
      if (token_fails.contains(ip)) return std::unexpected(std::string("connection refused"));
      return TokenOf(ip);
    };
    remote_.alive = [this](const std::string& ip, std::string_view program) {
      std::lock_guard lock(mutex_);
      workers_.insert(std::this_thread::get_id());
      EXPECT_EQ(program, "agent");
      return !agents_down.contains(ip);
    };
    tokens_ =
        std::make_unique<clientset::PeerTokenStore>(Ip(1), TokenOf(Ip(1)), remote_.fetch_token);
  }

  std::string Ip(int host) const { return prefix_ + std::to_string(host); }
  RecordingServer* Server(int host) {
    return servers_.count(host) ? servers_[host].get() : nullptr;
  }
  void Silence(int host) { servers_.erase(host); }

  Members MemberList(int hosts, const std::set<int>& end_side = {}) const {
    Members members;
    for (int host = 1; host <= hosts; ++host) {
      v1::DBNetworkingNode member;
      member.IP = Ip(host);
      member.NodeType = end_side.contains(host) ? "end-side" : "server";
      member.RelativeOrder = host - 1;
      members.push_back(member);
    }
    return members;
  }

  // `type`'s listing at `host` answers these rows (a JSON list).
  void Serve(int host, const std::string& type, const std::string& rows) {
    servers_.at(host)->Reply(kBase.at(type), 200, OkEnvelope(Quoted(rows)));
  }

  ResourceManager Worker() {
    return ResourceManager{.nodeIp = Ip(1),
                           .nodeType = "server",
                           .clients = clients_,
                           .labels = {},
                           .adminToken = TokenOf(Ip(1)),
                           .tokens = *tokens_,
                           .executor = pool_,
                           .remote = remote_,
                           .standIns = standIns_};
  }

  std::vector<RecordedRequest> Requests(int host) {
    auto* server = Server(host);
    return server ? server->Requests() : std::vector<RecordedRequest>{};
  }
  // The POSTs to `type`'s sync route at `host`.
  std::vector<RecordedRequest> Syncs(int host, const std::string& type) {
    std::vector<RecordedRequest> out;
    for (auto& request : Requests(host))
      if (request.method == "POST" && request.path == kBase.at(type) + "/sync")
        out.push_back(request);
    return out;
  }
  std::vector<RecordedRequest> Reads(int host, const std::string& type) {
    std::vector<RecordedRequest> out;
    for (auto& request : Requests(host))
      if (request.method == "GET" && request.path == kBase.at(type)) out.push_back(request);
    return out;
  }
  // How many threads ran member work: the pool's and the caller's.
  size_t WorkerThreads() {
    std::lock_guard lock(mutex_);
    return workers_.size();
  }
  std::map<std::string, int> Fetches() {
    std::lock_guard lock(mutex_);
    return fetches_;
  }
  // Every recorded request carries the receiving server's own token.
  void ExpectOwnTokens() {
    for (auto& [host, server] : servers_)
      for (auto& request : server->Requests())
        EXPECT_EQ(request.authorization, "Bearer " + TokenOf(Ip(host))) << request.path;
  }
  // Each peer's token was asked for at most once.
  void ExpectOneFetchPerPeer() {
    for (auto& [ip, count] : Fetches()) EXPECT_EQ(count, 1) << ip;
  }

  std::set<std::string> token_fails;
  std::set<std::string> agents_down;

 private:
  bool Start(int hosts) {
    auto first = std::make_unique<RecordingServer>(Ip(1), 0);
    if (!first->ok()) return false;
    port_ = first->port();
    servers_[1] = std::move(first);
    servers_[1]->ReplyToAll(200, OkEnvelope(Quoted("[]")));
    for (int host = 2; host <= hosts; ++host) {
      auto server = std::make_unique<RecordingServer>(Ip(host), port_);
      if (!server->ok()) return false;
      // Like a real API server: an empty listing is the JSON text "[]".
      server->ReplyToAll(200, OkEnvelope(Quoted("[]")));
      servers_[host] = std::move(server);
    }
    return true;
  }

  std::string prefix_;
  int port_ = 0;
  std::map<int, std::unique_ptr<RecordingServer>> servers_;
  std::mutex mutex_;
  std::map<std::string, int> fetches_;
  std::set<std::thread::id> workers_;
  peers::Remote remote_;
  PassStandIns standIns_;
  clientset::Clientset clients_;
  executor::Executor pool_;
  std::unique_ptr<clientset::PeerTokenStore> tokens_;
};

std::string NodeRow(const std::string& ip) {
  return json{{"ip", ip}, {"nodeType", "server"}, {"status", "Running"}, {"resourceVersion", 7}}
      .dump();
}
std::string SyncTaskRow(const std::string& name, const std::string& host) {
  return json{{"name", name}, {"hostIp", host}, {"state", "Running"}}.dump();
}
std::string DeviceRows(const std::string& ip, int count, int first = 0) {
  json rows = json::array();
  for (int i = 0; i < count; ++i)
    rows.push_back(
        {{"uuid", "dev-" + std::to_string(first + i)}, {"ip", ip}, {"status", "Running"}});
  return rows.dump();
}
std::string EmailRow(const std::vector<std::string>& receivers, const std::string& sender,
                     const std::string& updated) {
  return json::array({{{"server", "smtp." + sender},
                       {"sender", sender},
                       {"email_token", kMailCredential},
                       {"receviers", json(receivers).dump()},
                       {"UpdatedAt", updated}}})
      .dump();
}
json Body(const RecordedRequest& request) { return json::parse(request.body); }

// ---- Gathering ----

struct GatherCase {
  std::string name;
  int hosts;  // the leader is host 1
  std::function<void(World&)> arrange;
  std::function<void(World&, const Outcome&)> check;
  std::set<int> end_side = {};
};

TEST(LeaderGatherTest, Cases) {
  const std::vector<GatherCase> cases = {
      {"the leader alone sends nothing", 1, [](World&) {},
       [](World& w, const Outcome& done) {
         EXPECT_TRUE(done.has_value());
         EXPECT_TRUE(w.Requests(1).empty());
       }},
      {"B unreachable: nothing stored, no error, the push runs", 2,
       [](World& w) {
         w.Silence(2);
         w.token_fails.insert(w.Ip(2));
       },
       [](World& w, const Outcome& done) {
         for (const auto& type :
              {"nodes", "devices", "tasks", "secrets", "users", "tokens", "emails"})
           EXPECT_TRUE(w.Syncs(1, type).empty()) << type;
         // The push ran (it read the leader's rows, which hold nothing to copy).
         EXPECT_EQ(w.Reads(1, "jobs").size(), 1u);
         EXPECT_TRUE(done.has_value());
         // The leader looked for its own copies of B: it holds none.
         ASSERT_EQ(w.Reads(1, "nodes").size(), 1u);
         EXPECT_THAT(w.Reads(1, "nodes")[0].query, HasSubstr("ip=" + w.Ip(2)));
       }},
      {"B's agent silent: node Failed, tasks Unknown, accounts unchanged", 2,
       [](World& w) {
         w.agents_down.insert(w.Ip(2));
         w.Serve(2, "nodes", "[" + NodeRow(w.Ip(2)) + "]");
         w.Serve(2, "tasks",
                 "[" + SyncTaskRow("t1", w.Ip(2)) + "," + SyncTaskRow("t2", w.Ip(2)) + "]");
         w.Serve(2, "users", R"([{"userName":"bob","passwordHash":"h"}])");
       },
       [](World& w, const Outcome& done) {
         EXPECT_TRUE(done.has_value()) << done.error();
         ASSERT_EQ(w.Syncs(1, "nodes").size(), 1u);
         json node = Body(w.Syncs(1, "nodes")[0])[0];
         EXPECT_EQ(node["status"], "Failed");
         EXPECT_EQ(node["reason"], "AgentServerFailed");
         EXPECT_EQ(node["resourceVersion"], 7);
         ASSERT_EQ(w.Syncs(1, "tasks").size(), 1u);
         json tasks = Body(w.Syncs(1, "tasks")[0]);
         ASSERT_EQ(tasks.size(), 2u);
         for (auto& task : tasks) {
           EXPECT_EQ(task["state"], "Unknown");
           EXPECT_EQ(task["reason"], "AgentServerFailed");
         }
         ASSERT_EQ(w.Syncs(1, "users").size(), 1u);
         EXPECT_EQ(Body(w.Syncs(1, "users")[0])[0]["userName"], "bob");
         EXPECT_FALSE(Body(w.Syncs(1, "users")[0])[0].contains("reason"));
         EXPECT_EQ(w.Syncs(1, "users")[0].query, "user-name=admin");
       }},
      {"no tasks as null and as []: no tasks store", 3,
       [](World& w) {
         w.Serve(2, "nodes", "[" + NodeRow(w.Ip(2)) + "]");
         w.Serve(2, "tasks", "null");
         w.Serve(3, "tasks", "[]");
       },
       [](World& w, const Outcome&) {
         EXPECT_TRUE(w.Syncs(1, "tasks").empty());
         EXPECT_EQ(w.Syncs(1, "nodes").size(), 1u);
       }},
      {"six device rows of two members in one store", 3,
       [](World& w) {
         w.Serve(2, "devices", DeviceRows(w.Ip(2), 3, 0));
         w.Serve(3, "devices", DeviceRows(w.Ip(3), 3, 3));
       },
       [](World& w, const Outcome&) {
         ASSERT_EQ(w.Syncs(1, "devices").size(), 1u);
         EXPECT_EQ(Body(w.Syncs(1, "devices")[0]).size(), 6u);
       }},
      {"a failing devices store: the joined text, the push still runs", 2,
       [](World& w) {
         w.Serve(2, "devices", DeviceRows(w.Ip(2), 1));
         w.Serve(2, "users", R"([{"userName":"bob"}])");
         w.Server(1)->Reply(kBase.at("devices") + "/sync", 500,
                            clientset::testing::ErrorEnvelope(500, "disk full"));
         w.Serve(1, "jobs", R"([{"name":"j1","status":"Running"}])");
       },
       [](World& w, const Outcome& done) {
         ASSERT_FALSE(done.has_value());
         EXPECT_THAT(done.error(),
                     ::testing::StartsWith("sync remote resources to leader failed, sync remote "
                                           "devices to leader failed, "));
         EXPECT_THAT(done.error(), Not(HasSubstr("users")));
         EXPECT_THAT(done.error(), Not(HasSubstr("; ")));
         EXPECT_EQ(w.Syncs(1, "users").size(), 1u);
         // Devices are never pushed: the push goes on whole.
         EXPECT_EQ(w.Syncs(2, "jobs").size(), 1u);
       }},
      {"a failing users store: users are not pushed, every other type is", 3,
       [](World& w) {
         w.Serve(2, "users", R"([{"userName":"bob"}])");
         w.Server(1)->Reply(kBase.at("users") + "/sync", 500,
                            clientset::testing::ErrorEnvelope(500, "disk full"));
         w.Serve(1, "users", R"([{"userName":"old-bob"}])");
         w.Serve(1, "secrets", R"([{"secret":"s1","version":1}])");
         w.Serve(1, "jobs", R"([{"name":"j1","status":"Running"}])");
       },
       [](World& w, const Outcome& done) {
         ASSERT_FALSE(done.has_value());
         EXPECT_THAT(done.error(), HasSubstr("sync remote users to leader failed, "));
         for (int host : {2, 3}) {
           EXPECT_TRUE(w.Syncs(host, "users").empty()) << host;
           EXPECT_EQ(w.Syncs(host, "jobs").size(), 1u) << host;
           EXPECT_EQ(w.Syncs(host, "secrets").size(), 1u) << host;
         }
       }},
      {"rows without the key they are stored by are dropped", 2,
       [](World& w) {
         w.Serve(2, "users", R"([{"userName":""},{"passwordHash":"h"},{"userName":"bob"}])");
         w.Serve(2, "tokens",
                 R"([{"name":"t"},{"name":"t2","userName":"","token":"x"},)"
                 R"({"name":"ok","userName":"bob","token":"tk"}])");
         w.Serve(2, "tasks", "[" + SyncTaskRow("", w.Ip(2)) + "," + SyncTaskRow("t1", w.Ip(2)) +
                                 "]");
         w.Serve(2, "devices", R"([{"ip":")" + w.Ip(2) + R"(","status":"Running"}])");
         w.Serve(2, "secrets", R"([{"secret":"","version":3}])");
       },
       [](World& w, const Outcome& done) {
         EXPECT_TRUE(done.has_value()) << done.error();
         ASSERT_EQ(w.Syncs(1, "users").size(), 1u);
         EXPECT_EQ(Body(w.Syncs(1, "users")[0]).size(), 1u);
         EXPECT_EQ(Body(w.Syncs(1, "users")[0])[0]["userName"], "bob");
         ASSERT_EQ(w.Syncs(1, "tokens").size(), 1u);
         EXPECT_EQ(Body(w.Syncs(1, "tokens")[0]).size(), 1u);
         EXPECT_EQ(Body(w.Syncs(1, "tokens")[0])[0]["name"], "ok");
         ASSERT_EQ(w.Syncs(1, "tasks").size(), 1u);
         EXPECT_EQ(Body(w.Syncs(1, "tasks")[0]).size(), 1u);
         EXPECT_TRUE(w.Syncs(1, "devices").empty());
         EXPECT_TRUE(w.Syncs(1, "secrets").empty());
       }},
      {"a reply past the read cap is dropped; the others are stored and pushed", 3,
       [](World& w) {
         json tasks = json::array();
         const std::string padding(64 * 1024, 'p');
         for (size_t i = 0; i * padding.size() <= kGatherReadBytes; ++i)
           tasks.push_back(
               {{"name", "t" + std::to_string(i)}, {"hostIp", w.Ip(2)}, {"reason", padding}});
         w.Serve(2, "tasks", tasks.dump());
         w.Serve(2, "nodes", "[" + NodeRow(w.Ip(2)) + "]");
         w.Serve(3, "nodes", "[" + NodeRow(w.Ip(3)) + "]");
         w.Serve(1, "jobs", R"([{"name":"j1","status":"Running"}])");
       },
       [](World& w, const Outcome& done) {
         EXPECT_TRUE(done.has_value()) << done.error();
         EXPECT_TRUE(w.Syncs(1, "tasks").empty());
         ASSERT_EQ(w.Syncs(1, "nodes").size(), 1u);
         EXPECT_EQ(Body(w.Syncs(1, "nodes")[0]).size(), 2u);
         for (int host : {2, 3}) EXPECT_EQ(w.Syncs(host, "jobs").size(), 1u) << host;
       }},
      {"B's API server silent while the leader holds B's rows: marked", 2,
       [](World& w) {
         w.Silence(2);  // the token comes (from the stub fetch) but no read answers
         w.Serve(1, "nodes", "[" + NodeRow(w.Ip(2)) + "]");
         w.Serve(1, "devices", DeviceRows(w.Ip(2), 2));
         w.Serve(1, "tasks", "[" + SyncTaskRow("t1", w.Ip(2)) + "]");
       },
       [](World& w, const Outcome&) {
         ASSERT_EQ(w.Syncs(1, "nodes").size(), 1u);
         EXPECT_EQ(Body(w.Syncs(1, "nodes")[0])[0]["status"], "Failed");
         EXPECT_EQ(Body(w.Syncs(1, "nodes")[0])[0]["reason"], "AgentServerFailed");
         ASSERT_EQ(w.Syncs(1, "devices").size(), 1u);
         for (auto& device : Body(w.Syncs(1, "devices")[0])) EXPECT_EQ(device["status"], "Unknown");
         ASSERT_EQ(w.Syncs(1, "tasks").size(), 1u);
         EXPECT_EQ(Body(w.Syncs(1, "tasks")[0])[0]["state"], "Unknown");
         for (auto& read : w.Reads(1, "nodes")) {
           EXPECT_THAT(read.query, HasSubstr("sync=true"));
           EXPECT_THAT(read.query, HasSubstr("ip=" + w.Ip(2)));
         }
       }},
      {"rows of other nodes in B's answer are dropped", 3,
       [](World& w) {
         w.Serve(2, "nodes", "[" + NodeRow(w.Ip(1)) + "," + NodeRow(w.Ip(2)) + "]");
         w.Serve(2, "tasks", "[" + SyncTaskRow("t-c", w.Ip(3)) + "]");
       },
       [](World& w, const Outcome&) {
         ASSERT_EQ(w.Syncs(1, "nodes").size(), 1u);
         json nodes = Body(w.Syncs(1, "nodes")[0]);
         ASSERT_EQ(nodes.size(), 1u);
         EXPECT_EQ(nodes[0]["ip"], w.Ip(2));
         EXPECT_TRUE(w.Syncs(1, "tasks").empty());
       }},
      {"an end-side member: rows gathered, no account read",
       2,
       [](World& w) {
         w.Serve(2, "nodes", "[" + NodeRow(w.Ip(2)) + "]");
         w.Serve(2, "devices", DeviceRows(w.Ip(2), 1));
         w.Serve(2, "tasks", "[" + SyncTaskRow("t1", w.Ip(2)) + "]");
         w.Serve(2, "users", R"([{"userName":"eve"}])");
       },
       [](World& w, const Outcome&) {
         for (const auto& type : kAccountTypes) EXPECT_TRUE(w.Reads(2, type).empty()) << type;
         for (const auto& type : {"nodes", "devices", "tasks"})
           EXPECT_EQ(w.Syncs(1, type).size(), 1u) << type;
         EXPECT_TRUE(w.Syncs(1, "users").empty());
         // The push still reaches it.
         EXPECT_EQ(w.Reads(1, "jobs").size(), 1u);
       },
       {2}},
  };
  int block = 40;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World world(block++, c.hosts);
    c.arrange(world);
    ResourceManager rm = world.Worker();
    Outcome done = handleRemoteNodesResources(rm, world.MemberList(c.hosts, c.end_side));
    c.check(world, done);
    world.ExpectOwnTokens();
    world.ExpectOneFetchPerPeer();
  }
}

TEST(LeaderGatherTest, NoMembersSendsNothing) {
  World world(39, 1);
  ResourceManager rm = world.Worker();
  EXPECT_TRUE(handleRemoteNodesResources(rm, {}).has_value());
  EXPECT_TRUE(world.Requests(1).empty());
}

TEST(LeaderGatherTest, MemberReadsCarryTheSyncQuery) {
  World world(38, 2);
  ResourceManager rm = world.Worker();
  getRemoteAllNodeResources(rm, world.MemberList(2));
  for (const auto& [type, path] : kBase) {
    if (type == "jobs") continue;
    auto reads = world.Reads(2, type);
    ASSERT_EQ(reads.size(), 1u) << type;
    EXPECT_EQ(reads[0].params.find("sync")->second, "true");
    EXPECT_EQ(reads[0].params.find("ip")->second, world.Ip(2));
    EXPECT_EQ(reads[0].params.find("user-name")->second, "admin");
    EXPECT_EQ(reads[0].params.count("token"), type == "tokens" ? 1u : 0u) << type;
  }
  world.ExpectOwnTokens();
}

TEST(AlertMergeTest, ReceiversUniteInOrderOfArrival) {
  auto row = [](const std::string& receivers, const std::string& sender, const std::string& at) {
    auto rows = sync::convertStringToStructObject("emails", EmailRow({}, sender, at));
    auto email = std::get<std::vector<sync::DBAlertEmail>>(*rows).front();
    email.Receviers = receivers;
    return std::vector<sync::DBAlertEmail>{email};
  };
  auto b = row(R"(["a","b"])", "b@x", "2026-01-01T00:00:00Z");
  auto c = row(R"(["b","c"])", "c@x", "2026-02-01T00:00:00Z");
  auto bad = row(R"({"not":"a list"})", "d@x", "2026-03-01T00:00:00Z");

  auto bc = mergeAlertEmails(b, c);
  ASSERT_EQ(bc.size(), 1u);
  EXPECT_EQ(bc[0].Receviers, R"(["a","b","c"])");
  EXPECT_EQ(bc[0].Sender, "b@x");
  EXPECT_EQ(bc[0].Server, "smtp.b@x");
  EXPECT_EQ(bc[0].EmailToken, kMailCredential);
  EXPECT_EQ(bc[0].Model.UpdatedAt, c[0].Model.UpdatedAt);

  auto cb = mergeAlertEmails(c, b);
  ASSERT_EQ(cb.size(), 1u);
  EXPECT_EQ(cb[0].Receviers, R"(["b","c","a"])");
  EXPECT_EQ(cb[0].Sender, "c@x");
  EXPECT_EQ(cb[0].Model.UpdatedAt, c[0].Model.UpdatedAt);

  // A bad list met in a merge drops what was gathered; the next member starts anew.
  EXPECT_TRUE(mergeAlertEmails(b, bad).empty());
  EXPECT_TRUE(mergeAlertEmails(bad, b).empty());
  EXPECT_EQ(mergeAlertEmails(mergeAlertEmails(b, bad), c), c);
  // Met alone, it is kept unchanged.
  EXPECT_EQ(mergeAlertEmails({}, bad), bad);
}

TEST(LeaderGatherTest, AlertSettingsOfTwoServersStoredAsOneRow) {
  World world(37, 3);
  world.Serve(2, "emails", EmailRow({"a", "b"}, "b@x", "2026-01-01T00:00:00Z"));
  world.Serve(3, "emails", EmailRow({"b", "c"}, "c@x", "2026-02-01T00:00:00Z"));
  ResourceManager rm = world.Worker();
  ASSERT_TRUE(syncAllNodesResourcesToLeader(rm, world.MemberList(3)).has_value());
  ASSERT_EQ(world.Syncs(1, "emails").size(), 1u);
  json rows = Body(world.Syncs(1, "emails")[0]);
  ASSERT_EQ(rows.size(), 1u);
  const std::string receivers = rows[0]["receviers"];
  if (rows[0]["sender"] == "b@x")
    EXPECT_EQ(receivers, R"(["a","b","c"])");
  else
    EXPECT_EQ(receivers, R"(["b","c","a"])");
  EXPECT_EQ(rows[0]["email_token"], kMailCredential);
  EXPECT_THAT(rows[0]["UpdatedAt"].get<std::string>(), HasSubstr("2026-02-01"));
}

// ---- Pushing ----

struct PushCase {
  std::string name;
  int hosts;
  std::function<void(World&)> arrange;
  std::function<void(World&, const Outcome&)> check;
  std::set<int> end_side = {};
};

void ServeLeaderAccounts(World& w) {
  w.Serve(1, "jobs", R"([{"name":"j1","status":"Running"}])");
  w.Serve(1, "secrets", R"([{"secret":"s","version":3}])");
  w.Serve(1, "users", R"([{"userName":"u1"},{"userName":"u2"}])");
  w.Serve(1, "tokens", R"([{"userName":"u1","token":"tt"}])");
  w.Serve(1, "emails", EmailRow({"a"}, "s@x", "2026-01-01T00:00:00Z"));
}

TEST(LeaderPushTest, Cases) {
  const std::vector<PushCase> cases = {
      {"no jobs: no job request", 2, [](World& w) { w.Serve(1, "jobs", "null"); },
       [](World& w, const Outcome& done) {
         EXPECT_TRUE(done.has_value());
         EXPECT_TRUE(w.Syncs(2, "jobs").empty());
       }},
      {"two users reach B and C with user-name=admin; the reads' queries", 3, ServeLeaderAccounts,
       [](World& w, const Outcome& done) {
         EXPECT_TRUE(done.has_value()) << done.error();
         for (int host : {2, 3}) {
           ASSERT_EQ(w.Syncs(host, "users").size(), 1u);
           EXPECT_EQ(w.Syncs(host, "users")[0].query, "user-name=admin");
           EXPECT_EQ(Body(w.Syncs(host, "users")[0]).size(), 2u);
           for (const auto& type : {"jobs", "secrets", "tokens", "emails"})
             EXPECT_EQ(w.Syncs(host, type).size(), 1u) << type;
           // The alert row keeps its mail credential.
           EXPECT_EQ(Body(w.Syncs(host, "emails")[0])[0]["email_token"], kMailCredential);
         }
         ASSERT_EQ(w.Reads(1, "tokens").size(), 1u);
         auto tokens = w.Reads(1, "tokens")[0].params;
         EXPECT_EQ(tokens.find("user-name")->second, "admin");
         EXPECT_EQ(tokens.find("token")->second, TokenOf(w.Ip(1)));
         for (const auto& type : {"secrets", "users", "emails"}) {
           ASSERT_EQ(w.Reads(1, type).size(), 1u);
           EXPECT_EQ(w.Reads(1, type)[0].query, "sync=true") << type;
         }
         // Jobs are read a page at a time.
         ASSERT_EQ(w.Reads(1, "jobs").size(), 1u);
         EXPECT_EQ(w.Reads(1, "jobs")[0].query, "limit=1000&offset=0&sync=true");
       }},
      {"B unreachable: C gets all five, one line per type for B", 3,
       [](World& w) {
         ServeLeaderAccounts(w);
         w.Silence(2);
       },
       [](World& w, const Outcome& done) {
         ASSERT_FALSE(done.has_value());
         const std::string& text = done.error();
         EXPECT_THAT(text, ::testing::StartsWith("leader sync resources to remote nodes failed, "));
         for (const auto& type : {"secrets", "users", "tokens", "emails"})
           EXPECT_THAT(text, HasSubstr("sync " + std::string(type) + " to remote node=" + w.Ip(2) +
                                       " failed, "));
         EXPECT_THAT(text, HasSubstr("sync jobs to remote nodes failed, sync jobs to remote node=" +
                                     w.Ip(2) + " failed, "));
         EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
         EXPECT_EQ(static_cast<int>(text.find("\n ") != std::string::npos), 1);
         for (const auto& type : {"jobs", "secrets", "users", "tokens", "emails"})
           EXPECT_EQ(w.Syncs(3, type).size(), 1u) << type;
       }},
      {"a member whose token cannot be obtained receives nothing", 3,
       [](World& w) {
         ServeLeaderAccounts(w);
         w.token_fails.insert(w.Ip(2));
       },
       [](World& w, const Outcome& done) {
         ASSERT_FALSE(done.has_value());
         EXPECT_TRUE(w.Requests(2).empty());
         for (const auto& type : {"jobs", "secrets", "users", "tokens", "emails"})
           EXPECT_THAT(done.error(), HasSubstr("sync " + std::string(type) + " to remote node=" +
                                               w.Ip(2) + " failed, connection refused."));
       }},
      {"an end-side member receives the same five copies",
       2,
       ServeLeaderAccounts,
       [](World& w, const Outcome& done) {
         EXPECT_TRUE(done.has_value());
         for (const auto& type : {"jobs", "secrets", "users", "tokens", "emails"})
           EXPECT_EQ(w.Syncs(2, type).size(), 1u) << type;
       },
       {2}},
  };
  int block = 60;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World world(block++, c.hosts);
    c.arrange(world);
    ResourceManager rm = world.Worker();
    Outcome done = syncLeaderResourcesToNodes(rm, world.MemberList(c.hosts, c.end_side));
    c.check(world, done);
    world.ExpectOwnTokens();
    world.ExpectOneFetchPerPeer();
  }
}

TEST(LeaderPushTest, AloneSendsNoJobRequest) {
  World world(59, 1);
  ServeLeaderAccounts(world);
  ResourceManager rm = world.Worker();
  EXPECT_TRUE(syncLeaderResourcesToNodes(rm, world.MemberList(1)).has_value());
  EXPECT_TRUE(world.Reads(1, "jobs").empty());
  EXPECT_EQ(world.Reads(1, "users").size(), 1u);
}

// ---- Scale, and what the logs hold ----

// Forty members: the same stored and pushed rows whatever the pool size.
TEST(LeaderSyncScaleTest, FortyMembersAlikeOnAnyPool) {
  std::vector<std::string> stored;
  for (size_t threads : {1u, 16u, 64u}) {
    SCOPED_TRACE(threads);
    World world(80 + static_cast<int>(threads % 50), 41, threads);
    ServeLeaderAccounts(world);
    for (int host = 2; host <= 41; ++host)
      world.Serve(host, "devices", DeviceRows(world.Ip(host), 1, host));
    ResourceManager rm = world.Worker();
    ASSERT_TRUE(handleRemoteNodesResources(rm, world.MemberList(41)).has_value());
    ASSERT_EQ(world.Syncs(1, "devices").size(), 1u);
    json devices = Body(world.Syncs(1, "devices")[0]);
    std::vector<std::string> uuids;
    for (auto& device : devices) uuids.push_back(device["uuid"]);
    std::sort(uuids.begin(), uuids.end());
    EXPECT_EQ(uuids.size(), 40u);
    if (stored.empty()) stored = uuids;
    EXPECT_EQ(uuids, stored);
    // One body per member and type (a batch that ran out its deadline on a
    // loaded machine goes once more, unchanged).
    for (int host = 2; host <= 41; ++host) {
      for (const auto& type : {"jobs", "secrets", "users", "tokens", "emails"}) {
        std::set<std::string> bodies;
        for (const auto& sync : world.Syncs(host, type)) bodies.insert(sync.body);
        EXPECT_EQ(bodies.size(), 1u) << host << type;
      }
    }
    world.ExpectOwnTokens();
    world.ExpectOneFetchPerPeer();
    EXPECT_LE(world.WorkerThreads(), threads + 1);
  }
}

TEST(LeaderSyncLogTest, NoSecretInTheLogs) {
  log::LogCapture logs(10);
  {
    World world(100, 3);
    ServeLeaderAccounts(world);
    world.Serve(2, "users",
                std::string(R"([{"userName":"x","passwordHash":")") + kPassword + "\"}]");
    world.Serve(2, "emails", EmailRow({"a"}, "b@x", "2026-01-01T00:00:00Z"));
    world.Serve(3, "emails",
                R"([{"receviers":"{bad","email_token":")" + std::string(kMailCredential) + "\"}]");
    world.Silence(3);
    world.agents_down.insert(world.Ip(2));
    world.Server(1)->Reply(kBase.at("users") + "/sync", 500,
                           clientset::testing::ErrorEnvelope(500, "refused"));
    ResourceManager rm = world.Worker();
    (void)handleRemoteNodesResources(rm, world.MemberList(3));
    ResourceManager rm2 = world.Worker();
    (void)syncLeaderResourcesToNodes(rm2, world.MemberList(3));
  }
  const std::string text = logs.Text();
  EXPECT_THAT(text, Not(HasSubstr(kPassword)));
  EXPECT_THAT(text, Not(HasSubstr(kMailCredential)));
  EXPECT_THAT(text, Not(HasSubstr("tok-127.")));
  EXPECT_THAT(text, Not(HasSubstr("user-name=")));
}

// The budget bounds what reads hold at once and in all: a read waits for
// room that one in flight gives back, and none is granted once what is
// kept fills the budget.
TEST(GatherBudgetTest, ReadsShareOneBudget) {
  GatherBudget budget(100, 40);
  EXPECT_EQ(budget.Reserve(), 40u);
  EXPECT_EQ(budget.Reserve(), 40u);
  std::atomic<size_t> third{0};
  std::thread waiting([&] { third = budget.Reserve(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(third.load(), 0u);  // 20 left: it waits
  budget.Settle(40, 10);        // kept 10 of the first reply
  waiting.join();
  EXPECT_EQ(third.load(), 40u);
  budget.Settle(40, 40);
  budget.Settle(40, 40);
  EXPECT_EQ(budget.Reserve(), 0u);  // 90 kept, nothing in flight: spent
}

// A long list goes out in requests the receiving route takes.
TEST(LeaderPushTest, LongListsGoInBoundedRequests) {
  World w(38, 2);
  json users = json::array();
  for (size_t i = 0; i < v1::kMaxSyncRows + 5; ++i)
    users.push_back({{"userName", "u" + std::to_string(i)}});
  w.Serve(1, "users", users.dump());
  ResourceManager rm = w.Worker();
  EXPECT_TRUE(syncLeaderResourcesToNodes(rm, w.MemberList(2)).has_value());
  auto syncs = w.Syncs(2, "users");
  const size_t full = (v1::kMaxSyncRows + 5) / kPushBatchRows;
  ASSERT_EQ(syncs.size(), full + 1);
  for (size_t i = 0; i < full; ++i) EXPECT_EQ(Body(syncs[i]).size(), kPushBatchRows);
  EXPECT_EQ(Body(syncs[full]).size(), (v1::kMaxSyncRows + 5) % kPushBatchRows);
}


// ---- Every stored column reaches the leader ----

using v1::testing::Full;

// The device row with one more column that the sync's rows do not declare:
// what a column added to one of two copies of a row looked like.
struct PlantedDevice : v1::DBDeviceInfo {
  using Self = PlantedDevice;
  std::optional<std::string> Planted;
  static constexpr auto Fields() {
    return std::tuple_cat(v1::DBDeviceInfo::Fields(),
                          std::tuple{QL_FIELD(Planted, "planted").Column("planted")});
  }
};

// A member's rows with every column set reach the leader's sync routes
// whole: the leader decodes and re-encodes them through the store's own row
// declarations, so no column is dropped between nodes.
TEST(LeaderGatherTest, EveryStoredColumnReachesTheLeader) {
  World world(120, 2);
  auto node = Full<sync::DBNodeInfo>();
  node.IP = world.Ip(2);
  auto device = Full<sync::DBDeviceInfo>();
  device.IP = world.Ip(2);
  auto task = Full<sync::DBTask>();
  task.HostIp = world.Ip(2);
  task.DeletedAt.reset();  // never stored: the store's rows do not carry it
  const std::map<std::string, std::string> served = {
      {"nodes", v1::ToJson(std::vector{node})},
      {"devices", v1::ToJson(std::vector{device})},
      {"tasks", v1::ToJson(std::vector{task})},
      {"users", v1::ToJson(std::vector{Full<sync::DBUser>()})},
      {"tokens", v1::ToJson(std::vector{Full<sync::DBToken>()})},
      {"secrets", v1::ToJson(std::vector{Full<sync::DBSecret>()})},
      {"emails", v1::ToJson(std::vector{Full<sync::DBAlertEmail>()})},
  };
  for (const auto& [type, rows] : served) world.Serve(2, type, rows);
  ResourceManager rm = world.Worker();
  ASSERT_TRUE(handleRemoteNodesResources(rm, world.MemberList(2)).has_value());
  for (const auto& [type, rows] : served) {
    SCOPED_TRACE(type);
    ASSERT_EQ(world.Syncs(1, type).size(), 1u);
    const json sent = json::parse(rows)[0];
    const json arrived = Body(world.Syncs(1, type)[0])[0];
    // Every field of the declaration was filled and sent ...
    EXPECT_GE(sent.size(), 4u);
    // ... and arrived as it was sent.
    EXPECT_THAT(filled::LostKeys(sent, arrived), ::testing::IsEmpty());
  }
}

// The leader's job rows with every column set reach each member's job sync
// route whole: the push decodes the leader's pages into the one job row and
// re-encodes them, so no column is dropped on the way.
TEST(LeaderPushTest, EveryStoredColumnOfAJobReachesTheMembers) {
  World world(122, 3);
  const std::string rows = v1::ToJson(std::vector{Full<v1::DBJobInfo>()});
  world.Serve(1, "jobs", rows);
  ResourceManager rm = world.Worker();
  ASSERT_TRUE(syncLeaderResourcesToNodes(rm, world.MemberList(3)).has_value());
  const json sent = json::parse(rows)[0];
  EXPECT_GE(sent.size(), 4u);
  for (int member : {2, 3}) {
    SCOPED_TRACE(member);
    ASSERT_EQ(world.Syncs(member, "jobs").size(), 1u);
    EXPECT_THAT(filled::LostKeys(sent, Body(world.Syncs(member, "jobs")[0])[0]),
                ::testing::IsEmpty());
  }
}

// The check above is not blind: a column that the sync's rows do not
// declare is reported lost.
TEST(LeaderGatherTest, ColumnMissingFromTheSyncRowsIsReportedLost) {
  World world(121, 2);
  auto device = Full<PlantedDevice>();
  device.IP = world.Ip(2);
  const std::string rows = v1::ToJson(std::vector{device});
  world.Serve(2, "devices", rows);
  ResourceManager rm = world.Worker();
  ASSERT_TRUE(handleRemoteNodesResources(rm, world.MemberList(2)).has_value());
  ASSERT_EQ(world.Syncs(1, "devices").size(), 1u);
  EXPECT_EQ(filled::LostKeys(json::parse(rows)[0], Body(world.Syncs(1, "devices")[0])[0]),
            std::set<std::string>{"planted"});
}

}  // namespace
}  // namespace quellith::manager
