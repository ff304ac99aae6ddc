// Registration at start against stub API servers on loopback addresses: one
// table of branches, each checked for the requests every server saw, the
// member lists written, and that tokens, the password and the codes went
// only where they belong.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "pkg/api/v1/json.h"
#include "pkg/clientset/testing/recording_server.h"
#include "pkg/networking/networking_node.h"
#include "util/executor/executor.h"
#include "util/log/log_capture.h"

namespace quellith::networking {
namespace {

using clientset::testing::ErrorEnvelope;
using clientset::testing::OkEnvelope;
using clientset::testing::RecordedRequest;
using clientset::testing::RecordingServer;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kInitPassword = "Pass-word-123";
constexpr const char* kInitApi = "/duzed-quellith/api";
// Addresses no other test uses, so that a port another test holds on a
// shared loopback address cannot answer for a member this test keeps silent.
constexpr const char* kLocal = "127.0.111.11";
constexpr const char* kInitA = "127.0.111.12";
constexpr const char* kInitB = "127.0.111.13";
// Named by no member list: nothing may reach it.
constexpr const char* kBystander = "127.0.111.19";
// Codes the stored member rows carry; no log may show them.
constexpr const char* kStoredCode = "7391";

MachineStandIns HostLocal() {
  MachineStandIns machine;
  machine.host_name = [] { return Result<std::string>("host-local"); };
  return machine;
}

// What a record of the node reaches: the API servers of the stubs on
// `port` with `password`, heartbeats on `heartbeat_port` (0: the
// programs' own).
struct Reach {
  int port = 0;
  std::string password = kInitPassword;
  int heartbeat_port = 0;
};

// A record of the node at `ip` on a pool of its own, reaching what `reach`
// names.
std::unique_ptr<NetworkingNode> NodeAt(const std::string& ip, const std::string& type,
                                       const Reach& reach, MachineStandIns machine = HostLocal(),
                                       size_t threads = 1, std::vector<Option> options = {}) {
  auto pool = std::make_shared<executor::Executor>(threads, "test-pool");
  healthz::HeartbeatPorts heartbeats;
  if (reach.heartbeat_port != 0) heartbeats.apiserver = reach.heartbeat_port;
  auto remote = peers::NewRemote(reach.password, reach.port, *pool, heartbeats);
  options.push_back(WithMachineStandIns(std::move(machine)));
  return NewNetworkingNode(ip, type, std::move(pool), std::move(remote), options);
}

std::string Token(const std::string& ip) { return "T-" + ip; }

// How a member's API server and heartbeat behave.
struct InitMember {
  std::string ip;
  bool api = true;         // its API server answers at all
  bool token = true;       // its token listing admits the password
  bool accepts = true;     // nodes/add succeeds
  bool heartbeat = false;  // its API server's heartbeat answers
};

struct InitCase {
  std::string name;
  bool new_networking = false;
  std::vector<std::string> listed;  // the local member table, in order
  std::vector<InitMember> members;
  std::string failure;  // "" for success, else a part of the error text
  // Each sync the local server got: "update=<ips> delete=<ips>|null", an
  // IP followed by "+code" when its entry carries a verification code.
  std::vector<std::string> syncs;
  bool reset = false;
  std::vector<std::string> joined;  // members sent nodes/add, in any order
  std::vector<std::string> left;    // members sent nodes/delete
  std::string logged;               // a line the registration must log
};

std::string InitRow(const std::string& ip, int order) {
  return R"({"id":)" + std::to_string(order + 1) + R"(,"ip":")" + ip +
         R"(","node_type":"server","host_name":"h-)" + ip +
         R"(","status":"Ready","verification_code":")" + kStoredCode + R"(","relative_order":)" +
         std::to_string(order) + R"(,"last_version":17000000000)" + std::to_string(order) + "}";
}

std::string NodesReply(const std::vector<std::string>& ips) {
  std::string list;
  for (size_t i = 0; i < ips.size(); ++i) list += (i ? "," : "") + InitRow(ips[i], int(i));
  const std::string text =
      R"({"numbers":)" + std::to_string(ips.size()) + R"(,"list":[)" + list + "]}";
  return OkEnvelope(v1::ToJson(text));
}

std::string TokenReply(const std::string& ip) {
  return OkEnvelope(v1::ToJson(R"([{"userName":"admin","token":")" + Token(ip) + R"("}])"));
}

std::string SyncSummary(const std::string& body) {
  auto json = nlohmann::json::parse(body);
  auto list = [](const nlohmann::json& nodes) {
    if (nodes.is_null()) return std::string("null");
    std::string out;
    for (const auto& node : nodes) {
      out += (out.empty() ? "" : ",") + node["ip"].get<std::string>();
      if (node.contains("verification_code")) out += "+code";
    }
    return out;
  };
  EXPECT_TRUE(json["SyncActions"].is_null());
  return "update=" + list(json["UpdateNodes"]) + " delete=" + list(json["DeleteNodes"]);
}

// The stub servers of one case, all on one API port and one heartbeat port.
class Networking {
 public:
  bool Start(const InitCase& c) {
    local_api_ = std::make_unique<RecordingServer>(kLocal, 0);
    local_heartbeat_ = std::make_unique<RecordingServer>(kLocal, 0);
    if (!local_api_->ok() || !local_heartbeat_->ok()) return false;
    api_port_ = local_api_->port();
    heartbeat_port_ = local_heartbeat_->port();
    local_api_->Reply(std::string(kInitApi) + "/oauth/tokens", 200, TokenReply(kLocal));
    local_api_->Reply(std::string(kInitApi) + "/networking/nodes", 200, NodesReply(c.listed));
    for (const auto& member : c.members) {
      if (member.api) {
        auto& server = apis_[member.ip] = std::make_unique<RecordingServer>(member.ip, api_port_);
        if (!server->ok()) return false;
        server->Reply(std::string(kInitApi) + "/oauth/tokens", 200,
                      member.token ? TokenReply(member.ip)
                                   : ErrorEnvelope(-1, "user name or password is wrong"));
        if (!member.accepts) {
          server->Reply(std::string(kInitApi) + "/networking/nodes/add", 200,
                        ErrorEnvelope(-1, "NetWorking add nodes failed, error your input node=" +
                                              std::string(kLocal) + " not found in networking."));
        }
      }
      if (member.heartbeat) {
        auto& beat = heartbeats_[member.ip] =
            std::make_unique<RecordingServer>(member.ip, heartbeat_port_);
        if (!beat->ok()) return false;
        beat->Reply("/heartbeat", 200, R"({"status":"running","uptime":"1s"})");
      }
    }
    bystander_ = std::make_unique<RecordingServer>(kBystander, api_port_);
    return bystander_->ok();
  }

  Reach NodeReach() const { return {.port = api_port_, .heartbeat_port = heartbeat_port_}; }

  const RecordingServer& local() const { return *local_api_; }
  const std::map<std::string, std::unique_ptr<RecordingServer>>& members() const { return apis_; }
  const RecordingServer& bystander() const { return *bystander_; }

 private:
  int api_port_ = 0;
  int heartbeat_port_ = 0;
  std::unique_ptr<RecordingServer> local_api_;
  std::unique_ptr<RecordingServer> local_heartbeat_;
  std::map<std::string, std::unique_ptr<RecordingServer>> apis_;
  std::map<std::string, std::unique_ptr<RecordingServer>> heartbeats_;
  std::unique_ptr<RecordingServer> bystander_;
};

bool IsTokenRequest(const RecordedRequest& r) {
  return r.path == std::string(kInitApi) + "/oauth/tokens";
}

// Every request to `ip` but the token listing and the reads of its member
// list carries ip's own token; the listing carries none and is asked at
// most once.
void ExpectOwnTokens(const std::string& ip, const std::vector<RecordedRequest>& requests) {
  int listings = 0;
  for (const auto& r : requests) {
    SCOPED_TRACE(ip + " " + r.method + " " + r.path);
    // The token listing and a member's list, read for whether it merged a
    // leave, carry no token.
    const bool open_read = ip != kLocal && r.path == std::string(kInitApi) + "/networking/nodes";
    if (IsTokenRequest(r) || open_read) {
      listings += IsTokenRequest(r) ? 1 : 0;
      EXPECT_FALSE(r.has_authorization);
      continue;
    }
    EXPECT_EQ(r.authorization, "Bearer " + Token(ip));
  }
  EXPECT_LE(listings, 1);
}

std::vector<std::string> PathsTo(const RecordingServer& server, const std::string& route) {
  std::vector<std::string> out;
  for (const auto& r : server.Requests()) {
    if (r.path == std::string(kInitApi) + route) out.push_back(r.query + " " + r.body);
  }
  return out;
}

TEST(NetworkingInit, Branches) {
  const std::string local_body = R"([{"ip":"127.0.111.11","node_type":"server"}])";
  const std::vector<InitCase> cases = {
      {.name = "only the local node listed: nothing is written",
       .listed = {kLocal},
       .logged = "Networking init success, local node=127.0.111.11 will create a new networking, "
                 "because there no other nodes."},
      {.name = "empty list: the local node alone, with a new code",
       .listed = {},
       .syncs = {"update=127.0.111.11+code delete=null"},
       .logged = "because there no other nodes."},
      {.name = "one other member accepting: [local] deleting it, join, then [member]",
       .listed = {kInitA},
       .members = {{.ip = kInitA}},
       .syncs = {"update=127.0.111.11+code delete=127.0.111.12", "update=127.0.111.12 delete=null"},
       .joined = {kInitA},
       .logged = "Networking init success, local node=127.0.111.11 will join a exist networking, "
                 "networking=127.0.111.12."},
      {.name = "one accepting, one refusing: [accepting, local], the refusing one deleted",
       .listed = {kInitA, kLocal, kInitB},
       .members = {{.ip = kInitA}, {.ip = kInitB, .accepts = false}},
       .syncs = {"update=127.0.111.12,127.0.111.11 delete=127.0.111.13"},
       .joined = {kInitA, kInitB},
       .logged = "Networking init failed, local node=127.0.111.11 join to remote node=127.0.111.13 "
                 "database failed, error="},
      {.name = "a restarted leader keeps its place: nobody else leads",
       .listed = {kLocal, kInitA, kInitB},
       .members = {{.ip = kInitA}, {.ip = kInitB}},
       .syncs = {"update=127.0.111.11,127.0.111.12,127.0.111.13 delete=null"},
       .joined = {kInitA, kInitB},
       .logged = "Networking init success, local node=127.0.111.11 will join a exist networking, "
                 "networking=127.0.111.11."},
      {.name = "a member whose token cannot be fetched counts as refusing; the rest keep their "
               "order",
       .listed = {kInitA, kLocal, kInitB},
       .members = {{.ip = kInitA, .token = false}, {.ip = kInitB}},
       .syncs = {"update=127.0.111.11,127.0.111.13 delete=127.0.111.12"},
       .joined = {kInitB},
       .logged =
           "join to remote node=127.0.111.12 database failed, error=get admin tokens failed, "},
      {.name = "nobody accepts, all silent: the local node first, the silent ones behind",
       .listed = {kInitA, kLocal, kInitB},
       .members = {{.ip = kInitA, .accepts = false}, {.ip = kInitB, .api = false}},
       .syncs = {"update=127.0.111.11,127.0.111.12,127.0.111.13 delete=null"},
       .joined = {kInitA},
       .logged = "Networking init success, local node=127.0.111.11 is the first node and it "
                 "restart success."},
      {.name = "one other member refusing and silent: the local node stays listed, first",
       .listed = {kInitA},
       .members = {{.ip = kInitA, .accepts = false}},
       .syncs = {"update=127.0.111.11+code delete=127.0.111.12",
                 "update=127.0.111.11+code,127.0.111.12 delete=null"},
       .joined = {kInitA},
       .logged = "is the first node and it restart success."},
      {.name = "nobody accepts, one answers its heartbeat: the hint",
       .listed = {kLocal, kInitA, kInitB},
       .members = {{.ip = kInitA, .api = false},
                   {.ip = kInitB, .accepts = false, .heartbeat = true}},
       .failure = "Networking init failed, local node=127.0.111.11 join a exist networking "
                  "failed. local node not first restart, remote ip=127.0.111.13 apiserver is "
                  "healthy, please wait or check networking running.\nyou can clear all nodes "
                  "from local database by api for create a new networking, or use command param "
                  "\"--new-networking=true\" for create a new networking.",
       .joined = {kInitB}},
      {.name = "--new-networking with an empty list: only the local reset",
       .new_networking = true,
       .listed = {},
       .reset = true,
       .logged = "Networking init success, local node=127.0.111.11 will create a new networking."},
      {.name = "--new-networking with members: a leave to each, then the reset",
       .new_networking = true,
       .listed = {kLocal, kInitA, kInitB},
       .members = {{.ip = kInitA, .accepts = false}, {.ip = kInitB}},
       .reset = true,
       .left = {kInitA, kInitB},
       .logged = "Networking will create a new networking, because of use param "
                 "\"--new-networking=true\"."},
      {.name = "--new-networking, a member's token refused: logged, the creation goes on",
       .new_networking = true,
       .listed = {kInitA, kInitB},
       .members = {{.ip = kInitA, .token = false}, {.ip = kInitB, .api = false}},
       .reset = true,
       .logged = "Networking init failed, delete local node=127.0.111.11 instance from remote "
                 "node=127.0.111.12 database failed, get admin tokens failed, "},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Networking net;
    ASSERT_TRUE(net.Start(c)) << "a loopback address or port is taken";
    log::LogCapture logs(5);
    auto node = NodeAt(kLocal, "server", net.NodeReach());
    auto result = node->Init(c.new_networking);
    if (c.failure.empty()) {
      EXPECT_TRUE(result) << result.error();
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.failure);
    }
    EXPECT_EQ(node->adminToken, Token(kLocal));

    // The local server: the token, the member list, then the writes.
    std::vector<std::string> syncs;
    std::vector<std::string> resets;
    for (const auto& r : net.local().Requests()) {
      if (r.path == std::string(kInitApi) + "/networking/sync")
        syncs.push_back(SyncSummary(r.body));
      if (r.path == std::string(kInitApi) + "/networking/reset") resets.push_back(r.query);
    }
    EXPECT_EQ(syncs, c.syncs);
    EXPECT_EQ(resets,
              c.reset ? std::vector<std::string>{"user-name=admin"} : std::vector<std::string>{});
    ExpectOwnTokens(kLocal, net.local().Requests());

    // The members: joins and leaves name the local node and the controller.
    std::set<std::string> joined;
    std::set<std::string> left;
    uint64_t last_leave = 0;
    for (const auto& [ip, server] : net.members()) {
      ExpectOwnTokens(ip, server->Requests());
      for (const auto& sent : PathsTo(*server, "/networking/nodes/add")) {
        EXPECT_EQ(sent, "user=networking-controller " + local_body);
        joined.insert(ip);
      }
      for (const auto& sent : PathsTo(*server, "/networking/nodes/delete")) {
        EXPECT_EQ(sent, "user=networking-controller " + local_body);
        left.insert(ip);
      }
      for (const auto& r : server->Requests()) {
        if (r.path == std::string(kInitApi) + "/networking/nodes/delete") {
          last_leave = std::max(last_leave, r.sequence);
        }
      }
    }
    EXPECT_EQ(joined, std::set<std::string>(c.joined.begin(), c.joined.end()));
    EXPECT_EQ(left, std::set<std::string>(c.left.begin(), c.left.end()));
    for (const auto& r : net.local().Requests()) {
      if (r.path == std::string(kInitApi) + "/networking/reset") EXPECT_GT(r.sequence, last_leave);
    }

    // The password went to listed members only; nothing reached the bystander.
    EXPECT_TRUE(net.bystander().Requests().empty());
    std::set<std::string> allowed(c.listed.begin(), c.listed.end());
    allowed.insert(kLocal);
    for (const auto& [ip, server] : net.members()) {
      for (const auto& r : server->Requests()) {
        if (r.query.find("password=") != std::string::npos) EXPECT_TRUE(allowed.contains(ip));
      }
    }

    // No log line holds a code or the password.
    const std::string text = logs.Text();
    if (!c.logged.empty()) EXPECT_THAT(text, HasSubstr(c.logged));
    EXPECT_THAT(text, Not(HasSubstr(kInitPassword)));
    EXPECT_FALSE(log::MentionsNumber(text, kStoredCode)) << text;
    EXPECT_FALSE(std::regex_search(text, std::regex(R"(verification_code\W+[0-9])")));
    for (const auto& r : net.local().Requests()) {
      if (r.path != std::string(kInitApi) + "/networking/sync") continue;
      const auto body = nlohmann::json::parse(r.body);
      for (const auto& entry : body["UpdateNodes"]) {
        if (!entry.contains("verification_code")) continue;
        const auto code = entry["verification_code"].get<std::string>();
        EXPECT_THAT(code, ::testing::MatchesRegex("[0-9]{4}"));
        EXPECT_THAT(text, Not(HasSubstr("\"" + code + "\"")));
      }
    }
  }
}

TEST(NetworkingInit, StartFailures) {
  InitCase c{.listed = {kLocal}};
  Networking net;
  ASSERT_TRUE(net.Start(c));
  // A server that refuses the password: no token, nothing else asked.
  Reach reach = net.NodeReach();
  reach.password = "wrong";
  RecordingServer refusing(kBystander, 0);
  ASSERT_TRUE(refusing.ok());
  refusing.ReplyToAll(200, ErrorEnvelope(-1, "password is wrong"));
  reach.port = refusing.port();
  auto node = NodeAt(kBystander, "server", reach);
  auto result = node->Init(false);
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error(), HasSubstr("Networking init failed, get admin tokens failed, "));
  EXPECT_EQ(refusing.Requests().size(), 1u);

  // The member list cannot be read.
  refusing.Reply(std::string(kInitApi) + "/oauth/tokens", 200, TokenReply(kBystander));
  refusing.Reply(std::string(kInitApi) + "/networking/nodes", 200, ErrorEnvelope(-1, "db down"));
  result = node->Init(false);
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error(), HasSubstr("Networking init failed, get networking nodes from local "
                                        "node=127.0.111.19 database failed, "));

  // The own list cannot be written (empty list), or the reset fails.
  refusing.Reply(std::string(kInitApi) + "/networking/nodes", 200, NodesReply({}));
  refusing.Reply(std::string(kInitApi) + "/networking/sync", 200, ErrorEnvelope(-1, "no"));
  refusing.Reply(std::string(kInitApi) + "/networking/reset", 200, ErrorEnvelope(-1, "no"));
  result = node->Init(false);
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error(), HasSubstr("save local node info to db failed, "));
  result = node->Init(true);
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error(),
              HasSubstr("NetWorking init failed, clear local node=127.0.111.19 resources from "
                        "database failed. "));
}

// --new-networking: the local records are reset only once the members that
// took the leave no longer list the node, so whatever the old leader
// pushed before it merged the leave is wiped and nothing comes after. A
// networking that never merges it holds the start for a bounded time.
TEST(NetworkingInit, NewNetworkingResetsAfterTheLeaveIsMerged) {
  for (const int listed_reads : {3, 1000}) {
    SCOPED_TRACE(listed_reads);
    RecordingServer local(kLocal, 0);
    ASSERT_TRUE(local.ok());
    local.Reply(std::string(kInitApi) + "/oauth/tokens", 200, TokenReply(kLocal));
    local.Reply(std::string(kInitApi) + "/networking/nodes", 200,
                NodesReply({kLocal, kInitA, kInitB}));
    RecordingServer member_a(kInitA, local.port());
    RecordingServer member_b(kInitB, local.port());
    ASSERT_TRUE(member_a.ok() && member_b.ok());
    for (RecordingServer* member : {&member_a, &member_b}) {
      auto reads = std::make_shared<std::atomic<int>>(0);
      const std::string ip = member == &member_a ? kInitA : kInitB;
      member->RespondWith([ip, reads, listed_reads](const RecordedRequest& r) {
        RecordingServer::Answer answer;
        if (r.path == std::string(kInitApi) + "/oauth/tokens") {
          answer.body = TokenReply(ip);
        } else if (r.path == std::string(kInitApi) + "/networking/nodes") {
          // B merges the leave after one read; A, the old leader's
          // table, after `listed_reads`.
          const int limit = ip == kInitA ? listed_reads : 1;
          answer.body = ++*reads <= limit ? NodesReply({ip, kLocal}) : NodesReply({ip});
        } else {
          answer.body = OkEnvelope("null");
        }
        return answer;
      });
    }
    MachineStandIns machine = HostLocal();
    std::atomic<int> pauses = 0;
    machine.pause = [&pauses](std::chrono::milliseconds) { ++pauses; };
    machine.leave_poll = std::chrono::milliseconds(1);
    machine.leave_merge_wait = std::chrono::milliseconds(20);
    auto node = NodeAt(kLocal, "server", {.port = local.port()}, machine, 2);
    log::LogCapture logs;
    ASSERT_TRUE(node->Init(true));

    uint64_t reset_at = 0;
    for (const auto& r : local.Requests()) {
      if (r.path == std::string(kInitApi) + "/networking/reset") reset_at = r.sequence;
    }
    ASSERT_NE(reset_at, 0u);
    uint64_t last_read = 0;
    int reads = 0;
    for (const auto& r : member_a.Requests()) {
      if (r.path != std::string(kInitApi) + "/networking/nodes") continue;
      ++reads;
      last_read = r.sequence;
      EXPECT_FALSE(r.has_authorization);
    }
    EXPECT_GT(reset_at, last_read);
    if (listed_reads == 3) {
      EXPECT_EQ(reads, 4);
      EXPECT_EQ(pauses, 3);
      EXPECT_THAT(logs.Text(), HasSubstr("the networking left by local node=127.0.111.11 has "
                                         "merged its leave."));
    } else {
      EXPECT_EQ(reads, 21);
      EXPECT_THAT(logs.Text(), HasSubstr("has not merged the leave of local node=127.0.111.11 "
                                         "yet, the local records are reset all the same."));
    }
  }
}

TEST(NetworkingInit, MemberListReading) {
  RecordingServer api(kLocal, 0);
  ASSERT_TRUE(api.ok());
  const std::string rows =
      R"({"numbers":3,"list":[)"
      R"({"id":1,"ip":"127.0.111.12","node_type":"server","host_name":"h-a","status":"Ready",)"
      R"("ready":"4/4","reason":"x","verification_code":"7391","relative_order":0,)"
      R"("last_version":1700000000009},)"
      R"({"id":2,"ip":"127.0.111.11","node_type":"end-side","host_name":"stale",)"
      R"("last_version":1700000000001},)"
      R"({"id":3,"ip":"127.0.111.13","node_type":"server","host_name":"h-b"}]})";
  api.Reply(std::string(kInitApi) + "/networking/nodes", 200, OkEnvelope(v1::ToJson(rows)));
  struct InitCase {
    bool host_name_ok;
    std::string local_host;
  };
  for (const InitCase& c : {InitCase{true, "host-local"}, InitCase{false, ""}}) {
    SCOPED_TRACE(c.local_host);
    MachineStandIns machine;
    machine.host_name = [ok = c.host_name_ok]() -> Result<std::string> {
      if (!ok) return std::unexpected(std::string("get hostname failed, boom"));
      return "host-local";
    };
    auto node = NodeAt(kLocal, "end-side", {.port = api.port()}, machine);
    node->adminToken = "T-local";
    log::LogCapture logs;
    auto read = node->getNetworkingNodesByAPI();
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->last_version, 1700000000009);
    EXPECT_EQ(v1::ToJson(read->nodes),
              R"([{"ip":"127.0.111.12","node_type":"server","host_name":"h-a","status":"Ready",)"
              R"("last_version":1700000000009},)"
              R"({"ip":"127.0.111.11","node_type":"end-side","host_name":")" +
                  c.local_host +
                  R"(","last_version":1700000000001},)"
                  R"({"ip":"127.0.111.13","node_type":"server","host_name":"h-b"}])");
    EXPECT_EQ(api.Requests().back().authorization, "Bearer T-local");
    EXPECT_THAT(logs.Text(),
                HasSubstr("get networking nodes from local node=127.0.111.11 success"));
    if (!c.host_name_ok) EXPECT_THAT(logs.Text(), HasSubstr("get hostname failed, boom"));
  }
  api.Reply(std::string(kInitApi) + "/networking/nodes", 200, ErrorEnvelope(-1, "db down"));
  auto node = NodeAt(kLocal, "server", {.port = api.port()}, {});
  auto read = node->getNetworkingNodesByAPI();
  ASSERT_FALSE(read);
  EXPECT_THAT(read.error(),
              HasSubstr("get networking nodes from local node=127.0.111.11 database failed, "));
}

TEST(NetworkingInit, LocalEntry) {
  for (const std::string type : {"server", "end-side", ""}) {
    SCOPED_TRACE(type);
    auto node = NodeAt("198.18.0.1", type, {}, HostLocal(), 1, {WithSyncActionNums(7)});
    EXPECT_EQ(node->syncActionsNums, 7);
    auto entry = node->setLocalNodeCommon();
    ASSERT_TRUE(entry) << entry.error();
    EXPECT_EQ(entry->Node.IP, "198.18.0.1");
    EXPECT_EQ(entry->Node.NodeType, type);
    EXPECT_EQ(entry->HostName, "host-local");
    EXPECT_EQ(entry->Status, "Running");
    EXPECT_EQ(entry->Ready, type == "end-side" ? "4/4" : "");
    EXPECT_THAT(entry->VerificationCode, ::testing::MatchesRegex("[0-9]{4}"));
    EXPECT_TRUE(entry->LastVersion.has_value());
    EXPECT_FALSE(entry->LastAction.has_value());
    EXPECT_FALSE(entry->User.has_value());
  }
  MachineStandIns machine;
  machine.host_name = [] {
    return Result<std::string>(std::unexpected("get hostname failed, boom"));
  };
  auto node = NodeAt("198.18.0.1", "server", {}, machine);
  EXPECT_EQ(node->syncActionsNums, 0);
  auto entry = node->setLocalNodeCommon();
  ASSERT_FALSE(entry);
  EXPECT_EQ(entry.error(), "get hostname failed, boom");
}

}  // namespace
}  // namespace quellith::networking
