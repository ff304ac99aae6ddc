// Three nodes of one networking (three_nodes.h), the scenarios in order on
// one running networking. Each scenario leaves the networking as it found
// it (accounts, jobs and settings it made under names of its own may stay),
// except the last ones: the member removal, and the search of every log for
// secrets, which reads what all the others left.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "pkg/api/v1/quantity.h"
#include "pkg/api/v1/resource_int.h"
#include "test/multinode/three-node/three_nodes.h"

namespace quellith::testbed {
namespace {

using nlohmann::json;

constexpr const char* kDomain = "duzed-quellith.io";
constexpr const char* kMailCredential = "mail-credential-of-a-7f3e";
constexpr const char* kLeaderLine = " is a leader, agent run finish";

class ThreeNodeNetworking : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (geteuid() != 0) return;
    auto started = ThreeNodes::Start();
    if (started) {
      net_ = std::move(*started);
    } else {
      setup_failure_ = started.error();
    }
  }
  static void TearDownTestSuite() { net_.reset(); }

  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    ASSERT_NE(net_, nullptr) << setup_failure_;
  }

  static std::string Ip(const std::string& node) { return net_->Ip(node); }

  // The row of `member`'s node, device or the named task as `host` holds it.
  static json NodeOn(const std::string& host, const std::string& member) {
    return net_->Row(host, "/resources/nodes", "ip", Ip(member), "ip=" + Ip(member));
  }
  static json DeviceOn(const std::string& host, const std::string& member) {
    return net_->Row(host, "/resources/devices", "uuid", ThreeNodes::DeviceUuid(member),
                     "ip=" + Ip(member));
  }
  static json TaskOn(const std::string& host, const std::string& name) {
    return net_->Row(host, "/resources/tasks", "name", name);
  }

  // A running task written straight into `member`'s own tables, as the
  // scheduler places one there.
  static std::string WriteTask(const std::string& member, const std::string& name,
                               const std::string& cpu, const std::string& memory,
                               const std::string& job = "") {
    const json row = {{"name", name},
                      {"hostIp", Ip(member)},
                      {"state", "Running"},
                      {"jobName", job.empty() ? name + "-job" : job},
                      {"requests", json{{"cpu", cpu}, {"memory", memory}}.dump()}};
    return net_->Post(member, "/resources/tasks/sync", json::array({row}).dump());
  }

  // Removes the task from its host, then the leader's copy once the leader
  // has gathered without it.
  static void RemoveTask(const std::string& member, const std::string& name) {
    const std::string body = json{{"name", {name}}, {"force-delete", "true"}}.dump();
    EXPECT_EQ(net_->Post(member, "/resources/tasks/delete", body), "");
    EXPECT_TRUE(net_->WaitForCycles("a", 1));
    EXPECT_EQ(net_->Post("a", "/resources/tasks/delete", body), "");
    EXPECT_TRUE(TaskOn("a", name).is_null());
  }

  static bool HasStatus(const json& row, const std::string& key, const std::string& status,
                        const std::string& reason) {
    return Text(row, key) == status && Text(row, "reason") == reason;
  }

  // A user and their token on A.
  static std::string NewUser(const std::string& name, const std::string& password) {
    const std::string form = json{{"userName", name}, {"password", password}}.dump();
    EXPECT_EQ(net_->Post("a", "/oauth/users/create", form), "");
    EXPECT_EQ(net_->Post("a", "/oauth/tokens/create", form), "");
    const Reply tokens = Call(
        net_->bed(), "a", "a",
        {.path = "/oauth/tokens",
         .query = "sync=true&user-name=" + name + "&user_name=" + name + "&password=" + password});
    EXPECT_EQ(tokens.code, 0) << tokens.message;
    const std::string token =
        tokens.data.is_array() && !tokens.data.empty() ? Text(tokens.data[0], "token") : "";
    EXPECT_NE(token, "");
    net_->RememberSecret("the token of " + name, token);
    return token;
  }

  // The receivers of a node's alert settings, as a set.
  static std::set<std::string> Receivers(const std::string& node) {
    const json rows = net_->Rows(node, "/alert/emails");
    if (!rows.is_array() || rows.empty()) return {};
    const json list = Inner(rows[0], "receviers");
    std::set<std::string> out;
    if (list.is_array())
      for (const json& r : list)
        if (r.is_string()) out.insert(r.get<std::string>());
    return out;
  }

  static inline std::unique_ptr<ThreeNodes> net_;
  static inline std::string setup_failure_;
};

// The last lines of `log` that hold `word`.
std::string Lines(const std::string& log, const std::string& word) {
  std::vector<std::string> found;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    if (line.find(word) != std::string::npos) found.push_back(line);
    start = end + 1;
  }
  std::string out;
  for (size_t i = found.size() > 30 ? found.size() - 30 : 0; i < found.size(); ++i)
    out += found[i] + "\n";
  return out;
}

// A number field of a row; 0 when absent or not a number.
int64_t Number(const json& row, const std::string& key) {
  return row.is_object() && row.contains(key) && row[key].is_number() ? row[key].get<int64_t>() : 0;
}

// A resource amount of a resource set text's field, in its integer unit.
int64_t Amount(const json& sets, const std::string& key, v1::ResourceKind kind) {
  if (!sets.is_object() || !sets.contains(key) || !sets[key].is_string()) return LLONG_MIN;
  auto quantity = v1::Quantity::Parse(sets[key].get<std::string>());
  if (!quantity) return LLONG_MIN;
  auto amount = v1::ConvertQuantity2Int64(kind, *quantity);
  return amount ? *amount : LLONG_MIN;
}

// What the node row counts as held by tasks: capacity minus available, CPU
// in milli-cores and memory in bytes (no reserve is set).
std::pair<int64_t, int64_t> Held(const json& node) {
  const json capacity = Inner(node, "capacity");
  const json available = Inner(node, "available");
  return {Amount(capacity, "cpu", v1::ResourceKind::kCPU) -
              Amount(available, "cpu", v1::ResourceKind::kCPU),
          Amount(capacity, "memory", v1::ResourceKind::kMemory) -
              Amount(available, "memory", v1::ResourceKind::kMemory)};
}

TEST_F(ThreeNodeNetworking, LeaderGathersMembersRowsAndCountsTheirTasks) {
  for (const char* member : {"b", "c"}) {
    SCOPED_TRACE(member);
    const json node = NodeOn("a", member);
    EXPECT_EQ(Text(node, "status"), "Running");
    EXPECT_EQ(Text(node, "nodeType"), net_->bed().NodeType(member));
    const json labels = Inner(node, "labels");
    ASSERT_TRUE(labels.is_object()) << node.dump();
    EXPECT_EQ(labels.value(std::string(kDomain) + "/node-ip", ""), Ip(member));
    EXPECT_EQ(labels.value(std::string(kDomain) + "/node-type", ""), net_->bed().NodeType(member));
    EXPECT_TRUE(labels.contains(std::string("gpu.") + kDomain + "/draxa")) << labels.dump();
    EXPECT_EQ(labels.value(std::string("ai-framework.") + kDomain + "/models", ""),
              R"(["resnet"])");
    const json device = DeviceOn("a", member);
    EXPECT_EQ(Text(device, "ip"), Ip(member)) << device.dump();
    EXPECT_EQ(Text(device, "status"), "Running");
  }

  ASSERT_EQ(WriteTask("b", "gathered-task", "500m", "64Mi"), "");
  EXPECT_TRUE(ThreeNodes::WaitUntil([] { return !TaskOn("a", "gathered-task").is_null(); }))
      << net_->AgentLogs();
  EXPECT_EQ(Text(TaskOn("a", "gathered-task"), "hostIp"), Ip("b"));
  const std::pair<int64_t, int64_t> task = {500, 64LL << 20};
  for (const char* host : {"b", "a"}) {
    EXPECT_TRUE(ThreeNodes::WaitUntil([&] { return Held(NodeOn(host, "b")) == task; }))
        << host << ": " << NodeOn(host, "b").dump();
  }

  RemoveTask("b", "gathered-task");
  const std::pair<int64_t, int64_t> none = {0, 0};
  for (const char* host : {"b", "a"}) {
    EXPECT_TRUE(ThreeNodes::WaitUntil([&] { return Held(NodeOn(host, "b")) == none; }))
        << host << ": " << NodeOn(host, "b").dump();
  }
}

TEST_F(ThreeNodeNetworking, AMemberWhoseAgentIsDownIsMarkedUntilItReturns) {
  ASSERT_EQ(WriteTask("b", "agent-down-task", "100m", "16Mi"), "");
  ASSERT_TRUE(ThreeNodes::WaitUntil([] { return !TaskOn("a", "agent-down-task").is_null(); }));

  net_->StopAgent("b");
  const char* down = "AgentServerFailed";
  EXPECT_TRUE(ThreeNodes::WaitUntil([&] {
    return HasStatus(NodeOn("a", "b"), "status", "Failed", down) &&
           HasStatus(DeviceOn("a", "b"), "status", "Unknown", down) &&
           HasStatus(TaskOn("a", "agent-down-task"), "state", "Unknown", down);
  })) << NodeOn("a", "b").dump()
      << "\n"
      << DeviceOn("a", "b").dump() << "\n"
      << TaskOn("a", "agent-down-task").dump();
  // Only B is marked.
  EXPECT_EQ(Text(NodeOn("a", "c"), "status"), "Running");

  ASSERT_TRUE(net_->StartAgent("b").has_value());
  // The task's row on B carries no reason, so the leader's copy keeps the
  // one it was marked with; its state follows B's again.
  EXPECT_TRUE(ThreeNodes::WaitUntil([&] {
    return HasStatus(NodeOn("a", "b"), "status", "Running", "") &&
           HasStatus(DeviceOn("a", "b"), "status", "Running", "") &&
           Text(TaskOn("a", "agent-down-task"), "state") == "Running";
  })) << NodeOn("a", "b").dump()
      << "\n"
      << DeviceOn("a", "b").dump() << "\n"
      << TaskOn("a", "agent-down-task").dump() << "\n"
      << net_->AgentLogs();
  RecordProperty("task_reason_after_return", Text(TaskOn("a", "agent-down-task"), "reason"));
  RemoveTask("b", "agent-down-task");
}

TEST_F(ThreeNodeNetworking, AMemberWhoseApiServerIsDownFailsWhileTheOthersGetPushes) {
  net_->StopApiServer("c");
  ASSERT_EQ(net_->Post("a", "/oauth/users/create",
                       json{{"userName", "while-c-down"}, {"password", "while-c-down-1"}}.dump()),
            "");
  EXPECT_TRUE(ThreeNodes::WaitUntil([] {
    return !net_->Row("b", "/oauth/users", "userName", "while-c-down").is_null();
  })) << net_->AgentLogs();
  EXPECT_TRUE(ThreeNodes::WaitUntil([] { return Text(NodeOn("a", "c"), "status") == "Failed"; }))
      << NodeOn("a", "c").dump();
  EXPECT_EQ(Text(NodeOn("a", "b"), "status"), "Running");

  ASSERT_TRUE(net_->StartApiServer("c").has_value());
  EXPECT_TRUE(ThreeNodes::WaitUntil([] {
    return HasStatus(NodeOn("a", "c"), "status", "Running", "");
  })) << NodeOn("a", "c").dump()
      << "\n"
      << net_->AgentLogs();
  // C catches up with what it missed.
  EXPECT_TRUE(ThreeNodes::WaitUntil(
      [] { return !net_->Row("c", "/oauth/users", "userName", "while-c-down").is_null(); }));
}

TEST_F(ThreeNodeNetworking, LeaderPushesAccountsJobsAndMergedAlertSettings) {
  // A user, a secret and a job made on A reach B and C.
  const std::string user_token = NewUser("pushed-user", "pushed-pass-1");
  ASSERT_EQ(
      net_->Post("a", "/oauth/secrets/create",
                 json{{"userName", "admin"}, {"password", net_->bed().AdminPassword()}}.dump()),
      "");
  json newest;
  for (const json& row : net_->Rows("a", "/oauth/secrets")) {
    if (newest.is_null() || Number(row, "version") > Number(newest, "version")) newest = row;
  }
  ASSERT_FALSE(newest.is_null());
  net_->RememberSecret("the newest signing secret", Text(newest, "secret"));
  ASSERT_EQ(net_->Post("a", "/resources/jobs/create",
                       R"({"kind":"Job","metadata":{"name":"pushed-job"},)"
                       R"("spec":{"requests":{"cpu":"100m","memory":"16Mi"}}})",
                       user_token),
            "");
  for (const char* member : {"b", "c"}) {
    SCOPED_TRACE(member);
    EXPECT_TRUE(ThreeNodes::WaitUntil([&] {
      return !net_->Row(member, "/oauth/users", "userName", "pushed-user").is_null() &&
             Text(net_->Row(member, "/resources/jobs", "name", "pushed-job"), "status") ==
                 "Pending";
    })) << net_->AgentLogs();
    bool has_secret = false;
    for (const json& row : net_->Rows(member, "/oauth/secrets"))
      has_secret |= Number(row, "version") == Number(newest, "version") &&
                    Text(row, "secret") == Text(newest, "secret");
    EXPECT_TRUE(has_secret);
  }

  // Alert settings set on A (b, c) reach the members; once A's copy has
  // come back from them it is marked synced and merges what members add.
  const json settings = {{"sender", "alerts@a.example.org"},
                         {"token", kMailCredential},
                         {"receviers", {"b@example.org", "c@example.org"}},
                         {"server", "localhost"},
                         {"port", 465}};
  net_->RememberSecret("the mail credential", kMailCredential);
  ASSERT_EQ(net_->Post("a", "/alert/emails/create-or-update", settings.dump()), "");
  ASSERT_TRUE(ThreeNodes::WaitUntil([] {
    const json rows = net_->Rows("a", "/alert/emails");
    return Receivers("b") == std::set<std::string>{"b@example.org", "c@example.org"} &&
           rows.is_array() && !rows.empty() && rows[0]["is_sync"] == true;
  })) << net_->Rows("a", "/alert/emails").dump();
  // Settings written into B's own tables (a, b). The leader's next push
  // may overwrite them before its gathering reads them; they are written
  // again until the leader holds them.
  const json own = json::array({{{"sender", "alerts@b.example.org"},
                                 {"email_token", "mail-credential-of-b-91c2"},
                                 {"receviers", R"(["a@example.org","b@example.org"])"},
                                 {"server", "localhost"},
                                 {"port", 465}}});
  net_->RememberSecret("B's own mail credential", "mail-credential-of-b-91c2");
  const std::set<std::string> all = {"a@example.org", "b@example.org", "c@example.org"};
  EXPECT_TRUE(ThreeNodes::WaitUntil([&] {
    if (Receivers("a") == all) return true;
    if (!Receivers("b").contains("a@example.org"))
      EXPECT_EQ(net_->Post("b", "/alert/emails/sync", own.dump()), "");
    return false;
  })) << net_->Rows("a", "/alert/emails").dump();
  for (const char* member : {"b", "c"}) {
    SCOPED_TRACE(member);
    EXPECT_TRUE(ThreeNodes::WaitUntil([&] { return Receivers(member) == all; }));
    const json rows = net_->Rows(member, "/alert/emails");
    ASSERT_TRUE(rows.is_array() && !rows.empty());
    EXPECT_EQ(Text(rows[0], "email_token"), kMailCredential);
    EXPECT_EQ(Text(rows[0], "sender"), "alerts@a.example.org");
  }

  // An end-side node's own accounts and settings stay its own.
  ASSERT_EQ(net_->Post("c", "/oauth/users/sync",
                       R"([{"userName":"c-only-user","passwordHash":"not-a-hash"}])"),
            "");
  const json c_settings = json::array({{{"sender", "alerts@c.example.org"},
                                        {"email_token", "mail-credential-of-c-5d0a"},
                                        {"receviers", R"(["z@example.org"])"},
                                        {"server", "localhost"},
                                        {"port", 465}}});
  net_->RememberSecret("C's own mail credential", "mail-credential-of-c-5d0a");
  ASSERT_EQ(net_->Post("c", "/alert/emails/sync", c_settings.dump()), "");
  ASSERT_TRUE(net_->WaitForCycles("a", 3));
  EXPECT_TRUE(net_->Row("a", "/oauth/users", "userName", "c-only-user").is_null());
  EXPECT_EQ(Receivers("a"), all);
}

TEST_F(ThreeNodeNetworking, AMemberCannotRewriteTheLeadersOwnNodeRow) {
  const json before = NodeOn("a", "a");
  ASSERT_EQ(Text(before, "status"), "Running") << before.dump();
  const json forged = {{"ip", Ip("a")},
                       {"nodeType", "server"},
                       {"status", "Failed"},
                       {"reason", "forged by a member"},
                       {"labels", R"({"forged":"yes"})"}};
  ASSERT_EQ(net_->Post("b", "/resources/nodes/sync", json::array({forged}).dump()), "");
  ASSERT_TRUE(net_->WaitForCycles("a", 3));
  const json after = NodeOn("a", "a");
  EXPECT_EQ(Text(after, "status"), "Running");
  EXPECT_EQ(Text(after, "reason"), "");
  EXPECT_EQ(Inner(after, "labels"), Inner(before, "labels"));
  EXPECT_EQ(net_->Post("b", "/resources/nodes/delete",
                       json{{"ip", {Ip("a")}}, {"force-delete", "true"}}.dump()),
            "");
}

TEST_F(ThreeNodeNetworking, NoLeaderWorkWhileTheLeadersSchedulerIsSilent) {
  size_t from_a = net_->AgentLog("a").size();
  size_t from_b = net_->AgentLog("b").size();
  net_->StopSchedulerDouble("a");
  const std::string unhealthy =
      "leader servers is not healthz, scheduler unhealthz, please check...";
  for (const char* node : {"a", "b"}) {
    const size_t from = node == std::string("a") ? from_a : from_b;
    EXPECT_TRUE(ThreeNodes::WaitUntil([&] {
      return net_->AgentLog(node).find(unhealthy, from) != std::string::npos;
    })) << node
        << net_->AgentLogs();
  }
  // From here on no node leads: a task on B stays away from A.
  ASSERT_TRUE(net_->WaitForCycles("a", 1));
  from_a = net_->AgentLog("a").size();
  from_b = net_->AgentLog("b").size();
  const size_t from_c = net_->AgentLog("c").size();
  ASSERT_EQ(WriteTask("b", "leaderless-task", "100m", "16Mi"), "");
  ASSERT_TRUE(net_->WaitForCycles("a", 3));
  ASSERT_TRUE(net_->WaitForCycles("b", 1));
  EXPECT_TRUE(TaskOn("a", "leaderless-task").is_null());
  // A's member pass: it keeps no rows of other nodes while it does not lead.
  EXPECT_TRUE(ThreeNodes::WaitUntil([] {
    return NodeOn("a", "b").is_null() && NodeOn("a", "c").is_null();
  })) << NodeOn("a", "b").dump()
      << NodeOn("a", "c").dump();
  EXPECT_TRUE(DeviceOn("a", "b").is_null());
  EXPECT_EQ(net_->AgentLog("a").find(kLeaderLine, from_a), std::string::npos);
  EXPECT_EQ(net_->AgentLog("b").find(kLeaderLine, from_b), std::string::npos);
  EXPECT_EQ(net_->AgentLog("c").find(kLeaderLine, from_c), std::string::npos);

  ASSERT_TRUE(net_->StartSchedulerDouble("a").has_value());
  EXPECT_TRUE(ThreeNodes::WaitUntil([] {
    return !TaskOn("a", "leaderless-task").is_null() &&
           Text(NodeOn("a", "b"), "status") == "Running" &&
           Text(NodeOn("a", "c"), "status") == "Running";
  })) << net_->AgentLogs();
  EXPECT_NE(net_->AgentLog("a").find(kLeaderLine, from_a), std::string::npos);
  RemoveTask("b", "leaderless-task");
}

TEST_F(ThreeNodeNetworking, ADeletedJobGoesWithItsTasksEverywhere) {
  const std::string owner = NewUser("job-owner", "job-owner-pass-1");
  ASSERT_EQ(net_->Post("a", "/resources/jobs/create",
                       R"({"kind":"Job","metadata":{"name":"two-host-job"}})", owner),
            "");
  // Placed as the scheduler places it: a task on A and one on B, and the
  // job's schedule result naming both.
  ASSERT_EQ(WriteTask("a", "two-host-job-0", "100m", "16Mi", "two-host-job"), "");
  ASSERT_EQ(WriteTask("b", "two-host-job-1", "100m", "16Mi", "two-host-job"), "");
  const json placed = {{"kind", "Job"},
                       {"metadata", {{"name", "two-host-job"}}},
                       {"status",
                        {{"state", "Running"},
                         {"scheduleResult",
                          {{{"taskName", "two-host-job-0"}, {"ip", Ip("a")}},
                           {{"taskName", "two-host-job-1"}, {"ip", Ip("b")}}}}}}};
  ASSERT_EQ(net_->Post("a", "/resources/jobs/update-status", placed.dump()), "");
  ASSERT_TRUE(ThreeNodes::WaitUntil([] {
    return !TaskOn("a", "two-host-job-1").is_null() &&
           Text(net_->Row("b", "/resources/jobs", "name", "two-host-job"), "status") == "Running" &&
           !net_->Row("c", "/resources/jobs", "name", "two-host-job").is_null();
  })) << net_->AgentLogs();

  ASSERT_EQ(
      net_->Post("a", "/resources/jobs/delete", json{{"name", {"two-host-job"}}}.dump(), owner),
      "");
  EXPECT_TRUE(ThreeNodes::WaitUntil([] {
    for (const char* node : {"a", "b", "c"})
      if (!net_->Row(node, "/resources/jobs", "name", "two-host-job").is_null()) return false;
    return TaskOn("a", "two-host-job-0").is_null() && TaskOn("a", "two-host-job-1").is_null() &&
           TaskOn("b", "two-host-job-1").is_null();
  })) << net_->AgentLogs();
}

TEST_F(ThreeNodeNetworking, ADeletedUserAndTokenStayGoneEverywhere) {
  NewUser("doomed-user", "doomed-pass-1");
  NewUser("token-loser", "token-loser-pass-1");
  const json lost = net_->Row("a", "/oauth/tokens", "userName", "token-loser",
                              "user-name=admin&token=" + net_->Token("a"));
  ASSERT_FALSE(lost.is_null());
  const auto everywhere = [](const std::function<bool(const std::string&)>& holds) {
    for (const char* node : {"a", "b", "c"})
      if (!holds(node)) return false;
    return true;
  };
  const auto user_on = [](const std::string& node, const std::string& user) {
    return !net_->Row(node, "/oauth/users", "userName", user).is_null();
  };
  const auto token_on = [&](const std::string& node) {
    return !net_->Row(node, "/oauth/tokens", "token", Text(lost, "token"),
                      "user-name=admin&token=" + net_->Token(node))
                .is_null();
  };
  ASSERT_TRUE(ThreeNodes::WaitUntil([&] {
    return everywhere([&](const std::string& n) { return user_on(n, "doomed-user"); }) &&
           everywhere(token_on);
  })) << net_->AgentLogs();

  ASSERT_EQ(net_->Post("a", "/oauth/users/delete", json{{"user_name", {"doomed-user"}}}.dump()),
            "");
  ASSERT_EQ(net_->Post("a", "/oauth/tokens/delete", json{{"name", {Text(lost, "name")}}}.dump()),
            "");
  const auto gone = [&] {
    return everywhere([&](const std::string& n) { return !user_on(n, "doomed-user"); }) &&
           everywhere([&](const std::string& n) { return !token_on(n); });
  };
  EXPECT_TRUE(ThreeNodes::WaitUntil(gone)) << net_->AgentLogs();
  // The members' copies are gone too, so no gathering brings them back.
  ASSERT_TRUE(net_->WaitForCycles("a", 3));
  EXPECT_TRUE(gone());
  EXPECT_TRUE(user_on("a", "token-loser"));

  const std::string form =
      json{{"userName", "token-loser"}, {"password", "token-loser-pass-1"}}.dump();
  EXPECT_EQ(net_->Post("a", "/oauth/tokens/create", form), "");
  const Reply fresh = Call(net_->bed(), "a", "a",
                           {.path = "/oauth/tokens",
                            .query = "sync=true&user-name=token-loser&user_name=token-loser&"
                                     "password=token-loser-pass-1"});
  ASSERT_EQ(fresh.code, 0) << fresh.message;
  ASSERT_TRUE(fresh.data.is_array() && !fresh.data.empty()) << fresh.data.dump();
  EXPECT_NE(Text(fresh.data[0], "token"), Text(lost, "token"));
  net_->RememberSecret("the new token of token-loser", Text(fresh.data[0], "token"));
}

TEST_F(ThreeNodeNetworking, AnUnusedOlderSecretGoesAndEveryAdminTokenStaysValid) {
  const std::string form =
      json{{"userName", "admin"}, {"password", net_->bed().AdminPassword()}}.dump();
  const auto newest_version = [] {
    int64_t newest = 0;
    for (const json& row : net_->Rows("a", "/oauth/secrets"))
      newest = std::max(newest, Number(row, "version"));
    return newest;
  };
  ASSERT_EQ(net_->Post("a", "/oauth/secrets/create", form), "");
  const int64_t older = newest_version();
  // Versions are milliseconds: the second one is younger.
  ASSERT_TRUE(ThreeNodes::WaitUntil([&] {
    return net_->Post("a", "/oauth/secrets/create", form).empty() && newest_version() > older;
  }));
  const int64_t newer = newest_version();
  const auto has = [](const std::string& node, int64_t version) {
    for (const json& row : net_->Rows(node, "/oauth/secrets"))
      if (Number(row, "version") == version) return true;
    return false;
  };
  EXPECT_TRUE(ThreeNodes::WaitUntil([&] {
    for (const char* node : {"a", "b", "c"})
      if (has(node, older) || !has(node, newer)) return false;
    return true;
  })) << net_->AgentLogs();
  for (const char* holder : {"a", "b", "c"}) {
    const std::string token = net_->Token(holder);
    for (const char* node : {"a", "b", "c"}) {
      const Reply valid =
          Call(net_->bed(), node, node,
               {.method = "POST", .path = "/oauth/tokens/validate", .query = "token=" + token});
      EXPECT_EQ(valid.code, 0) << holder << "'s token on " << node << ": " << valid.message;
    }
  }
}

TEST_F(ThreeNodeNetworking, AutomaticCleanUpRemovesOlderJobsWithTheirTasks) {
  const std::string owner = NewUser("old-job-owner", "old-job-owner-pass-1");
  ASSERT_EQ(net_->Post("a", "/resources/jobs/create",
                       R"({"kind":"Job","metadata":{"name":"old-job"}})", owner),
            "");
  ASSERT_EQ(WriteTask("b", "old-job-0", "100m", "16Mi", "old-job"), "");
  const json placed = {
      {"kind", "Job"},
      {"metadata", {{"name", "old-job"}}},
      {"status",
       {{"state", "Running"}, {"scheduleResult", {{{"taskName", "old-job-0"}, {"ip", Ip("b")}}}}}}};
  ASSERT_EQ(net_->Post("a", "/resources/jobs/update-status", placed.dump()), "");
  ASSERT_TRUE(ThreeNodes::WaitUntil([] {
    return !net_->Row("c", "/resources/jobs", "name", "old-job").is_null() &&
           !TaskOn("a", "old-job-0").is_null();
  }));

  net_->StopAgent("a");
  ASSERT_TRUE(net_->StartAgent("a", {"-l", "5s"}).has_value());
  EXPECT_TRUE(ThreeNodes::WaitUntil([] {
    for (const char* node : {"a", "b", "c"})
      if (!net_->Row(node, "/resources/jobs", "name", "old-job").is_null()) return false;
    return TaskOn("b", "old-job-0").is_null() && TaskOn("a", "old-job-0").is_null();
  })) << net_->AgentLogs();
  EXPECT_NE(net_->AgentLog("a").find(
                "Garbage manager auto clean jobs which created by user successfully."),
            std::string::npos);

  net_->StopAgent("a");
  ASSERT_TRUE(net_->StartAgent("a").has_value());
}

// Changes the membership for good, so it runs after every other scenario on
// the networking.
TEST_F(ThreeNodeNetworking, ARemovedMemberLeavesNoRowsAndNoJobBehind) {
  const std::string owner = NewUser("leaver-owner", "leaver-owner-pass-1");
  ASSERT_EQ(net_->Post("a", "/resources/jobs/create",
                       R"({"kind":"Job","metadata":{"name":"job-on-leaver"}})", owner),
            "");
  ASSERT_EQ(WriteTask("b", "job-on-leaver-0", "100m", "16Mi", "job-on-leaver"), "");
  const json placed = {
      {"kind", "Job"},
      {"metadata", {{"name", "job-on-leaver"}}},
      {"status",
       {{"state", "Running"},
        {"scheduleResult", {{{"taskName", "job-on-leaver-0"}, {"ip", Ip("b")}}}}}}};
  ASSERT_EQ(net_->Post("a", "/resources/jobs/update-status", placed.dump()), "");
  ASSERT_TRUE(ThreeNodes::WaitUntil([] {
    return !TaskOn("a", "job-on-leaver-0").is_null() &&
           !net_->Row("c", "/resources/jobs", "name", "job-on-leaver").is_null();
  }));

  net_->StopAgent("b");
  net_->StopApiServer("b");
  // The list keeps A and C; B is named for deletion.
  json removal = json::parse(SyncBody(net_->bed(), {{"a", "Ready"}, {"c", "Ready"}}));
  removal["DeleteNodes"] =
      json::array({{{"ip", Ip("b")}, {"node_type", "server"}, {"host_name", "b"}}});
  for (const char* node : {"a", "c"})
    ASSERT_EQ(net_->Post(node, "/networking/sync", removal.dump()), "") << node;

  EXPECT_TRUE(ThreeNodes::WaitUntil([] {
    return NodeOn("a", "b").is_null() && DeviceOn("a", "b").is_null() &&
           TaskOn("a", "job-on-leaver-0").is_null() &&
           net_->Row("a", "/resources/jobs", "name", "job-on-leaver").is_null() &&
           net_->Row("c", "/resources/jobs", "name", "job-on-leaver").is_null();
  })) << net_->Rows("a", "/resources/jobs").dump()
      << "\n"
      << NodeOn("a", "b").dump() << "\n"
      << TaskOn("a", "job-on-leaver-0").dump() << "\n"
      << ::testing::PrintToString(Members(net_->bed(), "a")) << "\n"
      << Lines(net_->AgentLog("a"), "garbage");
  EXPECT_EQ(Text(NodeOn("a", "c"), "status"), "Running");
}

// Reads what every other scenario left, so it runs last.
TEST_F(ThreeNodeNetworking, NoLogHoldsASecret) {
  for (const char* node : {"a", "b", "c"}) {
    for (const json& row : net_->Rows(node, "/oauth/secrets"))
      net_->RememberSecret(std::string("a signing secret of ") + node, Text(row, "secret"));
  }
  net_->RememberSecret("the administrator password", net_->bed().AdminPassword());
  std::set<std::string> kinds;
  for (const auto& [value, what] : net_->Secrets()) kinds.insert(what);
  EXPECT_THAT(kinds,
              ::testing::IsSupersetOf({"the administrator password", "the mail credential",
                                       "the administrator token of a", "a signing secret of a"}));
  const std::vector<int> handles = net_->bed().Handles();
  ASSERT_FALSE(handles.empty());
  for (int handle : handles) {
    const std::string log = net_->bed().Log(handle);
    for (const auto& [value, what] : net_->Secrets()) {
      // The failure names the secret, never shows it.
      EXPECT_EQ(log.find(value), std::string::npos)
          << "the log of process " << handle << " holds " << what;
    }
  }
}

}  // namespace
}  // namespace quellith::testbed
