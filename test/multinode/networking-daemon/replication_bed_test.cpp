// Replication that checks what members serve, on five nodes: A, B and C
// run the real API server and networking daemon, D is a real API server
// that joins and leaves again and again, and E is a member played by a
// stand-in server (heartbeat doubles and a recording server on its API
// port) that serves whatever actions a fault needs. After each fault's
// input, a join of D and then its leave, recorded by a user on B, are
// merged on every node within two of the leader's cycles after the one in
// progress. The faults, in order: an action from a clock a day ahead, one
// without a version, actions naming invalid nodes, a 24 MiB actions reply,
// the leader's API server restarting, and C leaving with --new-networking.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pkg/clientset/testing/recording_server.h"
#include "test/multinode/calls/bed_calls.h"
#include "test/multinode/testbed.h"

namespace quellith::testbed {
namespace {

using clientset::testing::OkEnvelope;
using clientset::testing::RecordingServer;
using nlohmann::json;
using std::chrono::seconds;

constexpr const char* kCycleLine = "Networking controller running...";
const std::string kApi = "/duzed-quellith/api";

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A listing reply as the API server writes it: a JSON text of
// {"numbers","list"} as the envelope's data.
std::string Listing(const json& list) {
  return OkEnvelope(json(json{{"numbers", list.size()}, {"list", list}}.dump()).dump());
}

json Action(int id, int kind, const json& version, const json& nodes) {
  return {{"id", id},
          {"action", kind},
          {"version", version},
          {"nodes", nodes.is_string() ? nodes : json(nodes.dump())},
          {"created_time", "2026-12-16T10:00:00Z"},
          {"created_by", "forger"}};
}

json OneNode(const std::string& ip, const std::string& type = "server") {
  return json::array({{{"ip", ip}, {"node_type", type}}});
}

class ReplicationBed : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    auto bed = TestBed::Create({{"a", "198.18.0.81"},
                                {"b", "198.18.0.82"},
                                {"c", "198.18.0.83"},
                                {"d", "198.18.0.84"},
                                {"e", "198.18.0.85"}});
    ASSERT_TRUE(bed.has_value()) << bed.error();
    bed_ = std::move(*bed);
    for (const char* node : {"a", "b", "c", "d"}) {
      auto api = bed_->StartApiServer(node);
      ASSERT_TRUE(api.has_value()) << api.error();
      apis_[node] = *api;
      // D runs no daemon of its own: it only joins and leaves.
      std::vector<std::string> doubles = {HEARTBEAT_DOUBLE_BINARY, Ip(node) + ":10202",
                                          Ip(node) + ":10203"};
      if (std::string(node) == "d") doubles.push_back(Ip(node) + ":10201");
      auto started = bed_->Run(node, doubles);
      ASSERT_TRUE(started.has_value()) << started.error();
    }
    // E: four heartbeats and a recording server on its API port.
    auto beats = bed_->Run("e", {HEARTBEAT_DOUBLE_BINARY, Ip("e") + ":10200", Ip("e") + ":10201",
                                 Ip("e") + ":10202", Ip("e") + ":10203"});
    ASSERT_TRUE(beats.has_value()) << beats.error();
    auto made = bed_->RunInNode("e", [&] {
      stand_in_ = std::make_unique<RecordingServer>(Ip("e"), kApiPort);
      // A member holds the networking's password and proves it.
      stand_in_->ProveAs(kAdminPassword, Ip("e"));
    });
    ASSERT_TRUE(made.has_value()) << made.error();
    ASSERT_TRUE(stand_in_->ok());
    stand_in_->Reply(kApi + "/oauth/tokens", 200,
                     OkEnvelope(json(R"([{"userName":"admin","token":"T-e"}])").dump()));
    stand_in_->Reply(kApi + "/networking/nodes", 200,
                     Listing(json::array({{{"ip", Ip("e")},
                                           {"node_type", "server"},
                                           {"host_name", "e"},
                                           {"status", "Ready"},
                                           {"relative_order", 0}}})));
    Serve(json::array());
  }

  void TearDown() override {
    // The stand-in first: the bed removes E's namespace.
    if (stand_in_) stand_in_->Stop();
    stand_in_.reset();
  }

  std::string Ip(const std::string& node) const { return bed_->Ip(node); }

  void Serve(const json& actions) {
    stand_in_->Reply(kApi + "/networking/actions", 200, Listing(actions));
  }

  void StartDaemon(const std::string& node, std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {NETWORKING_BINARY, "-i", Ip(node), "-t", "server", "-s", "2"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto daemon = bed_->Run(node, argv);
    ASSERT_TRUE(daemon.has_value()) << daemon.error();
    daemons_[node] = *daemon;
  }

  int Cycles(const std::string& node) const {
    return Occurrences(bed_->Log(daemons_.at(node)), kCycleLine);
  }

  static bool WaitUntil(const std::function<bool()>& done, seconds wait = seconds(60)) {
    return testbed::WaitUntil(done, wait);
  }

  std::string Leader(const std::string& node) {
    return Call(*bed_, node, node, {.path = "/networking/leader"}).data.value("ip", "");
  }

  // The member IPs of the node, in relative order, with the bed names.
  std::vector<std::string> MembersOf(const std::string& node) {
    std::vector<std::string> names;
    for (const std::string& row : Members(*bed_, node)) {
      std::string name = row.substr(0, row.find(' '));
      for (const char* known : {"a", "b", "c", "d", "e"}) {
        if (name == Ip(known)) name = known;
      }
      names.push_back(name);
    }
    return names;
  }

  bool Lists(const std::string& node, const std::string& member) {
    const auto members = MembersOf(node);
    return std::find(members.begin(), members.end(), member) != members.end();
  }

  std::string Daemons() const { return LogTails(*bed_, daemons_, 5000); }

  std::string Post(const std::string& node, const std::string& path, const std::string& body) {
    const Reply reply = Call(*bed_, node, node,
                             {.method = "POST",
                              .path = path,
                              .query = "user=tester",
                              .body = body,
                              .token = AdminToken(*bed_, node)});
    return reply.code == 0 ? "" : reply.message;
  }

  // Records the change of D on `at` and waits until every node of
  // `members` shows it; the leader's cycles between are counted from the
  // one in progress when it was recorded: at most two more may start.
  void ExpectMergedWithinTwoCycles(const std::string& leader, const std::string& at,
                                   const std::vector<std::string>& members, bool join) {
    const int from = Cycles(leader);
    ASSERT_EQ(Post(at, join ? "/networking/nodes/add" : "/networking/nodes/delete",
                   OneNode(Ip("d")).dump()),
              "");
    const bool merged = WaitUntil([&] {
      for (const auto& node : members) {
        if (Lists(node, "d") != join) return false;
      }
      // D itself: listed with the networking, or reset to stand alone.
      const auto own = MembersOf("d");
      return join ? own.size() > 1 : own == std::vector<std::string>{"d"};
    });
    const int seen = Cycles(leader);
    ASSERT_TRUE(merged) << (join ? "join" : "leave") << " of D not merged\n" << Daemons();
    EXPECT_LE(seen, from + 3) << (join ? "join" : "leave") << "\n" << Daemons();
  }

  void JoinAndLeave(const std::string& leader, const std::vector<std::string>& members) {
    SCOPED_TRACE("leader " + leader);
    ExpectMergedWithinTwoCycles(leader, "b", members, /*join=*/true);
    ExpectMergedWithinTwoCycles(leader, "b", members, /*join=*/false);
  }

  std::string PeakMemoryOf(const std::string& node) const {
    std::ifstream status("/proc/" + std::to_string(bed_->Pid(daemons_.at(node))) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("VmHWM", 0) == 0) return line;
    }
    return "VmHWM unknown";
  }

  std::unique_ptr<TestBed> bed_;
  std::unique_ptr<RecordingServer> stand_in_;
  std::map<std::string, int> apis_;
  std::map<std::string, int> daemons_;
};

TEST_F(ReplicationBed, OneBadMemberNeitherFreezesNorPoisons) {
  // D's own table lists D, as its registration would have written it.
  ASSERT_EQ(Sync(*bed_, "d", {{"d", "Running"}}), "");
  // A alone, then B and C join it; E joins through a user's request.
  StartDaemon("a");
  ASSERT_TRUE(WaitUntil([&] { return MembersOf("a") == std::vector<std::string>{"a"}; }))
      << Daemons();
  for (const char* node : {"b", "c"}) {
    ASSERT_EQ(Sync(*bed_, node, {{"a", "Ready"}}), "");
    StartDaemon(node);
    ASSERT_TRUE(WaitUntil([&] { return Lists("a", node); })) << Daemons();
  }
  ASSERT_EQ(Post("a", "/networking/nodes/add", OneNode(Ip("e")).dump()), "");
  const std::vector<std::string> formed = {"a", "b", "c", "e"};
  for (const char* node : {"a", "b", "c"}) {
    ASSERT_TRUE(WaitUntil([&] { return MembersOf(node) == formed; }))
        << node << ": " << ::testing::PrintToString(MembersOf(node)) << Daemons();
  }
  ASSERT_TRUE(WaitUntil([&] {
    for (const auto& r : stand_in_->Requests()) {
      if (r.path == kApi + "/networking/sync") return true;
    }
    return false;
  })) << Daemons();
  const std::vector<std::string> real = {"a", "b", "c"};

  // 1. A join whose version lies a day ahead.
  Serve(json::array({Action(1, 0, NowMs() + 24 * 3600 * 1000, OneNode("198.18.0.99"))}));
  JoinAndLeave("a", real);

  // 2. An action without a version.
  Serve(json::array({Action(2, 0, nullptr, OneNode("198.18.0.98"))}));
  JoinAndLeave("a", real);

  // 3. Actions naming what no request could name.
  json invalid = json::array();
  int id = 10;
  for (const std::string ip : {"a b", "", "198.18.0.300", "http://198.18.0.97/x"}) {
    invalid.push_back(Action(id++, 0, NowMs() - 1000, OneNode(ip)));
  }
  invalid.push_back(Action(id++, 0, NowMs() - 1000, OneNode(std::string(5000, '7'))));
  invalid.push_back(Action(id++, 0, NowMs() - 1000, OneNode("198.18.0.96", "worker")));
  invalid.push_back(Action(id++, 0, NowMs() - 1000, OneNode("198.18.0.96", "")));
  Serve(invalid);
  JoinAndLeave("a", real);
  for (const auto& node : real) {
    EXPECT_EQ(MembersOf(node), formed) << node;
  }

  // 4. A 24 MiB actions reply.
  std::cout << "leader daemon before the 24 MiB reply: " << PeakMemoryOf("a") << std::endl;
  json flood = json::array();
  const json one = Action(100, 0, NowMs() - 5000, OneNode("198.18.1." + std::string(200, '1')));
  const size_t count = (size_t{24} << 20) / (one.dump().size() + 1) + 1;
  for (size_t i = 0; i < count; ++i) flood.push_back(one);
  Serve(flood);
  JoinAndLeave("a", real);
  std::cout << "leader daemon after the 24 MiB reply: " << PeakMemoryOf("a") << std::endl;
  Serve(json::array());

  // 6. A's API server restarts: B takes the lead, and keeps it once A's
  // API server answers again on its stale table.
  bed_->Stop(apis_.at("a"));
  ASSERT_TRUE(WaitUntil([&] { return Leader("b") == Ip("b") && Leader("c") == Ip("b"); }))
      << Daemons();
  const size_t a_log_at = bed_->Log(daemons_.at("a")).size();
  auto api_a = bed_->StartApiServer("a");
  ASSERT_TRUE(api_a.has_value()) << api_a.error();
  apis_["a"] = *api_a;
  const int a_back = Cycles("a");
  ASSERT_TRUE(WaitUntil([&] { return Cycles("a") >= a_back + 4; })) << Daemons();
  for (const auto& node : real) EXPECT_EQ(Leader(node), Ip("b")) << node << Daemons();
  // Whether B's push or A's own cycle comes first, A never leads again.
  EXPECT_THAT(bed_->Log(daemons_.at("a")).substr(a_log_at),
              ::testing::Not(::testing::HasSubstr("Networking leader begin sync data...")));
  JoinAndLeave("b", real);

  // 5. C leaves with --new-networking: it stands alone and takes nothing
  // more from the networking it left.
  bed_->Stop(daemons_.at("c"));
  StartDaemon("c", {"-n"});
  ASSERT_TRUE(WaitUntil([&] { return !Lists("b", "c") && !Lists("a", "c"); })) << Daemons();
  ASSERT_TRUE(WaitUntil([&] { return MembersOf("c") == std::vector<std::string>{"c"}; }))
      << Daemons();
  const int b_now = Cycles("b");
  ASSERT_TRUE(WaitUntil([&] { return Cycles("b") >= b_now + 3; })) << Daemons();
  EXPECT_EQ(MembersOf("c"), std::vector<std::string>{"c"});
  JoinAndLeave("b", {"a", "b"});
  EXPECT_EQ(MembersOf("c"), std::vector<std::string>{"c"});

  for (const auto& [node, handle] : daemons_) {
    EXPECT_EQ(bed_->Stop(handle), 0) << node << "\n" << bed_->Log(handle);
    EXPECT_THAT(bed_->Log(handle), ::testing::Not(::testing::HasSubstr(bed_->AdminPassword())));
  }
}

}  // namespace
}  // namespace quellith::testbed
