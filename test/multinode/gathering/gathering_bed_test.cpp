// The leader's gathering against a hostile member, on the multi-node bed.
//
//   a  198.18.0.61  the leader: its API server and agent (interval 1 s)
//   b  198.18.0.62  an honest member: its API server and agent
//   h  198.18.0.63  a stand-in member (stand_in_member.h): every record read
//                   of the leader is answered with a valid reply, in turn
//                   45 MiB (some 170,000 rows) and 512 KiB, each full of
//                   users and tokens without their key and of node, device
//                   and task rows of A and B
//
// The membership is seeded through "/sync" on A and B (no networking daemon
// runs); heartbeat doubles stand in for the networking daemons and
// schedulers of A and B and for H's agent. While H answers so, the leader
// must stay within a bounded memory, push what it holds to B in the cycle
// it holds it, and let no row without its key and no row of another node
// reach A or B; H's own well-formed rows still arrive, so H is gathered.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "test/multinode/calls/bed_calls.h"
#include "test/multinode/gathering/stand_in_member.h"
#include "test/multinode/testbed.h"

namespace quellith::testbed {
namespace {

using nlohmann::json;
using std::chrono::seconds;

constexpr const char* kCycleStart = "Agent resource-manager running...";
constexpr const char* kCycleEnd = "Agent manager run success...";
// Peak resident memory (VmHWM) the leader's programs may reach while H
// answers, in kB. Measured in this bed in the sanitized build the tests run
// in, with the settings below: about 105 MB for the agent and 86 MB for the
// API server, the same whether H answers so or with a few rows only. An
// agent that took H's replies whole would hold 7 x 45 MiB of reply text
// alone. The bound leaves more than twice the measured peak for a slower or
// busier machine.
constexpr long kAgentPeakKb = 256 * 1024;
constexpr long kApiServerPeakKb = 256 * 1024;
// ASan keeps freed memory in a quarantine (256 MB by default) and gives
// every thread stacks of its own for use-after-return checks; both would
// count as the programs' own in their peak, so the leader's programs run
// with a small quarantine and without those stacks.
constexpr const char* kLeaderAsanOptions = "quarantine_size_mb=16:detect_stack_use_after_return=0";

std::string Text(const json& row, const std::string& key) {
  if (!row.is_object() || !row.contains(key) || !row[key].is_string()) return "";
  return row[key].get<std::string>();
}

// The sanitizer settings of the test for the programs, with `extra` added
// to ASAN_OPTIONS.
std::vector<std::string> SanitizerEnv(const std::string& extra = "") {
  std::vector<std::string> env;
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    std::string value = std::getenv(name) ? std::getenv(name) : "";
    if (std::string_view(name) == "ASAN_OPTIONS" && !extra.empty())
      value += (value.empty() ? "" : ":") + extra;
    if (!value.empty()) env.push_back(std::string(name) + "=" + value);
  }
  return env;
}

// A field of /proc/<pid>/status in kB ("VmHWM", "VmRSS"); -1 when unknown.
long StatusKb(int pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  return -1;
}

// Milliseconds of the day of a log line's "[YYYY-MM-DD HH:MM:SS.mmm]"; -1 when
// it has none.
long LineMs(const std::string& line) {
  int h = 0, m = 0, s = 0, ms = 0;
  if (line.size() < 25 || line[0] != '[' ||
      std::sscanf(line.c_str() + 12, "%d:%d:%d.%d", &h, &m, &s, &ms) != 4)
    return -1;
  return ((h * 60L + m) * 60L + s) * 1000L + ms;
}

// How long each whole cycle of an agent's log took, in ms.
std::vector<long> CycleMs(const std::string& log) {
  std::vector<long> took;
  long start = -1;
  size_t from = 0;
  while (from < log.size()) {
    size_t end = log.find('\n', from);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(from, end - from);
    from = end + 1;
    if (line.find(kCycleStart) != std::string::npos) start = LineMs(line);
    if (line.find(kCycleEnd) != std::string::npos && start >= 0) {
      const long stop = LineMs(line);
      if (stop >= 0) took.push_back((stop - start + 86'400'000L) % 86'400'000L);
      start = -1;
    }
  }
  return took;
}

std::string Summary(const std::vector<long>& ms) {
  if (ms.empty()) return "none";
  long most = 0, sum = 0;
  for (long m : ms) {
    most = std::max(most, m);
    sum += m;
  }
  return std::to_string(ms.size()) + " cycles, mean " + std::to_string(sum / long(ms.size())) +
         " ms, longest " + std::to_string(most) + " ms";
}

class GatheringBed : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    NodeSpec leader{"a", "198.18.0.61"};
    leader.env = SanitizerEnv(kLeaderAsanOptions);
    auto bed = TestBed::Create({leader, {"b", "198.18.0.62"}, {"h", "198.18.0.63"}});
    ASSERT_TRUE(bed.has_value()) << bed.error();
    bed_ = std::move(*bed);
    for (const char* node : {"a", "b"}) {
      auto api = bed_->StartApiServer(node);
      ASSERT_TRUE(api.has_value()) << api.error();
      api_servers_[node] = *api;
      ASSERT_EQ(Sync(*bed_, node, {{"a", "Ready"}, {"b", "Ready"}, {"h", "Ready"}}), "");
      auto doubles =
          bed_->Run(node, {HEARTBEAT_DOUBLE_BINARY, Ip(node) + ":10201", Ip(node) + ":10202"});
      ASSERT_TRUE(doubles.has_value()) << doubles.error();
    }
    // H's agent answers: nothing of H is marked, its rows count as they come.
    auto agent = bed_->Run("h", {HEARTBEAT_DOUBLE_BINARY, Ip("h") + ":10203"});
    ASSERT_TRUE(agent.has_value()) << agent.error();
    for (const char* node : {"a", "b"}) {
      auto started =
          bed_->Run(node, {AGENT_BINARY, "-i", Ip(node), "-t", "server", "-s", "1", "-v", "5"},
                    node == std::string("a") ? std::vector<std::string>{} : SanitizerEnv());
      ASSERT_TRUE(started.has_value()) << started.error();
      agents_[node] = *started;
    }
  }

  std::string Ip(const std::string& node) const { return bed_->Ip(node); }

  std::string Token(const std::string& node) {
    auto& token = tokens_[node];
    if (token.empty()) token = AdminToken(*bed_, node);
    return token;
  }

  // The node's own rows at `path` (sync=true); an empty array when they
  // cannot be read.
  json Rows(const std::string& node, const std::string& path) {
    const Reply reply =
        Call(*bed_, node, node,
             {.path = path, .query = "sync=true", .token = Token(node), .read_timeout_s = 10});
    return reply.code == 0 && reply.data.is_array() ? reply.data : json::array();
  }

  bool Holds(const std::string& node, const std::string& path, const std::string& key,
             const std::string& value) {
    for (const json& row : Rows(node, path))
      if (Text(row, key) == value) return true;
    return false;
  }

  // Whole cycles the leader's agent has ended.
  int LeaderCycles() const { return Occurrences(bed_->Log(agents_.at("a")), kCycleEnd); }

  std::string Logs() const {
    std::map<std::string, int> handles;
    for (const auto& [node, handle] : agents_) handles["agent " + node] = handle;
    for (const auto& [node, handle] : api_servers_) handles["apiserver " + node] = handle;
    return LogTails(*bed_, handles, 3000);
  }

  // Every row at `path` on the node that `bad` finds, as JSON; the failure
  // when the rows cannot be read.
  std::vector<std::string> Offending(const std::string& node, const std::string& path,
                                     const std::function<bool(const json&)>& bad) {
    const Reply reply =
        Call(*bed_, node, node,
             {.path = path, .query = "sync=true", .token = Token(node), .read_timeout_s = 10});
    if (reply.code != 0) return {"unreadable: " + reply.message};
    std::vector<std::string> found;
    for (const json& row : reply.data.is_array() ? reply.data : json::array())
      if (bad(row)) found.push_back(row.dump());
    return found;
  }

  std::unique_ptr<TestBed> bed_;
  std::map<std::string, int> agents_, api_servers_;
  std::map<std::string, std::string> tokens_;
};

TEST_F(GatheringBed, AHostileMemberCostsTheLeaderBoundedMemoryAndNoneOfItsRowsReachesAnyone) {
  // The leader gathers B, with H not yet answering.
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (const json& row : Rows("a", "/resources/nodes"))
          if (Text(row, "ip") == Ip("b") && Text(row, "status") == "Running") return true;
        return false;
      },
      seconds(60)))
      << Logs();
  const long agent_idle_kb = StatusKb(bed_->Pid(agents_.at("a")), "VmHWM");
  const long api_idle_kb = StatusKb(bed_->Pid(api_servers_.at("a")), "VmHWM");
  const size_t quiet_log = bed_->Log(agents_.at("a")).size();

  auto stand_in = StandInMember::Start(*bed_, "h", {.ip = Ip("h"), .others = {Ip("a"), Ip("b")}});
  ASSERT_TRUE(stand_in.has_value()) << stand_in.error();
  StandInMember& h = **stand_in;
  // Every reply size of every record type has been answered at least
  // `times` times.
  auto read_each = [&](int times) {
    const auto reads = h.Reads();
    for (const std::string& type : StandInMember::Types()) {
      auto it = reads.find(type);
      if (it == reads.end() || it->second.huge < times || it->second.within < times) return false;
    }
    return true;
  };
  // The leader's peaks and cycles so far, for the record and for failures.
  auto figures = [&] {
    const std::string log = bed_->Log(agents_.at("a"));
    std::string out =
        "leader agent peak resident: " + std::to_string(agent_idle_kb) + " kB before H answered, " +
        std::to_string(StatusKb(bed_->Pid(agents_.at("a")), "VmHWM")) + " kB now (bound " +
        std::to_string(kAgentPeakKb) + " kB)\n" +
        "leader API server peak resident: " + std::to_string(api_idle_kb) + " kB before, " +
        std::to_string(StatusKb(bed_->Pid(api_servers_.at("a")), "VmHWM")) + " kB now (bound " +
        std::to_string(kApiServerPeakKb) + " kB)\n" +
        "leader cycles before H answered: " + Summary(CycleMs(log.substr(0, quiet_log))) + "\n" +
        "leader cycles while H answered: " + Summary(CycleMs(log.substr(quiet_log))) + "\n";
    for (const auto& [type, served] : h.Reads())
      out += "H answered " + type + ": " + std::to_string(served.huge) + " huge, " +
             std::to_string(served.within) + " within the limit\n";
    return out;
  };
  // Bounded memory: both programs live, each under its bound at its peak.
  auto check_peaks = [&] {
    const long agent_kb = StatusKb(bed_->Pid(agents_.at("a")), "VmHWM");
    const long api_kb = StatusKb(bed_->Pid(api_servers_.at("a")), "VmHWM");
    EXPECT_GT(agent_kb, 0) << "the leader's agent is gone";
    EXPECT_GT(api_kb, 0) << "the leader's API server is gone";
    EXPECT_LT(agent_kb, kAgentPeakKb);
    EXPECT_LT(api_kb, kApiServerPeakKb);
  };
  if (!WaitUntil([&] { return read_each(1); }, seconds(60))) {
    check_peaks();
    FAIL() << "the leader never took both of H's replies\n" << figures() << Logs();
  }

  // A job made on the leader now reaches B within two of the leader's
  // cycles: the cycle that holds it pushes it, whatever H answered in it.
  // Its owner reaches B too (users are gathered before they are pushed, so
  // a cycle whose store of users fails pushes none).
  const std::string form =
      json{{"userName", "under-attack"}, {"password", "under-attack-Pass-1"}}.dump();
  ASSERT_EQ(Post(*bed_, "a", "/oauth/users/create", form, Token("a")), "");
  ASSERT_EQ(Post(*bed_, "a", "/oauth/tokens/create", form, Token("a")), "");
  const Reply tokens = Call(*bed_, "a", "a",
                            {.path = "/oauth/tokens",
                             .query = "sync=true&user-name=under-attack&user_name=under-attack"
                                      "&password=under-attack-Pass-1"});
  ASSERT_TRUE(tokens.data.is_array() && !tokens.data.empty()) << tokens.message;
  const std::string user_token = Text(tokens.data[0], "token");
  const int cycles_at_create = LeaderCycles();
  ASSERT_EQ(Post(*bed_, "a", "/resources/jobs/create",
                 R"({"kind":"Job","metadata":{"name":"pushed-under-attack"},)"
                 R"("spec":{"requests":{"cpu":"100m","memory":"16Mi"}}})",
                 user_token),
            "");
  int cycles_at_arrival = -1;
  EXPECT_TRUE(WaitUntil(
      [&] {
        if (!Holds("b", "/resources/jobs", "name", "pushed-under-attack")) return false;
        cycles_at_arrival = LeaderCycles();
        return true;
      },
      seconds(60)))
      << figures() << Logs();
  EXPECT_LE(cycles_at_arrival - cycles_at_create, 2) << figures() << Logs();
  EXPECT_TRUE(WaitUntil([&] { return Holds("b", "/oauth/users", "userName", "under-attack"); },
                        seconds(60)))
      << figures() << Logs();

  // One more of H's replies of each size for every record type.
  EXPECT_TRUE(WaitUntil([&] { return read_each(2); }, seconds(120))) << figures() << Logs();
  check_peaks();
  std::cout << figures();
  const std::string attacked_log = bed_->Log(agents_.at("a")).substr(quiet_log);

  // No row without its key and no row of another node, on A or B.
  const std::string forged(kForged);
  for (const char* node : {"a", "b"}) {
    SCOPED_TRACE(node);
    EXPECT_THAT(Offending(node, "/oauth/users",
                          [](const json& row) { return Text(row, "userName").empty(); }),
                ::testing::IsEmpty());
    EXPECT_THAT(Offending(node, "/oauth/tokens",
                          [](const json& row) {
                            return Text(row, "userName").empty() || Text(row, "token").empty() ||
                                   Text(row, "name") == "t";
                          }),
                ::testing::IsEmpty());
    EXPECT_THAT(Offending(node, "/oauth/secrets",
                          [](const json& row) { return Text(row, "secret").empty(); }),
                ::testing::IsEmpty());
    EXPECT_THAT(Offending(node, "/resources/nodes",
                          [&](const json& row) {
                            return Text(row, "ip").empty() || Text(row, "reason") == forged;
                          }),
                ::testing::IsEmpty());
    EXPECT_THAT(Offending(node, "/resources/devices",
                          [&](const json& row) {
                            return Text(row, "uuid").empty() ||
                                   Text(row, "uuid").starts_with(forged) ||
                                   Text(row, "reason") == forged;
                          }),
                ::testing::IsEmpty());
    EXPECT_THAT(Offending(node, "/resources/tasks",
                          [&](const json& row) {
                            return Text(row, "name").empty() ||
                                   Text(row, "name").starts_with(forged);
                          }),
                ::testing::IsEmpty());
  }
  for (const char* node : {"a", "b"}) {
    bool running = false;
    for (const json& row : Rows("a", "/resources/nodes"))
      running |= Text(row, "ip") == Ip(node) && Text(row, "status") == "Running";
    EXPECT_TRUE(running) << "the leader's row of " << node;
  }

  // H was gathered all the same: its own well-formed rows reached the
  // leader, and its user every node; its replies within the limit decoded.
  EXPECT_TRUE(Holds("a", "/oauth/users", "userName", std::string(kStandInUser)));
  EXPECT_TRUE(Holds("b", "/oauth/users", "userName", std::string(kStandInUser)));
  EXPECT_TRUE(Holds("a", "/resources/devices", "uuid", std::string(kStandInDevice)));
  EXPECT_THAT(attacked_log, ::testing::Not(::testing::HasSubstr("parse string to db")));
  EXPECT_GT(h.Pushes()["jobs"], 0);
}

}  // namespace
}  // namespace quellith::testbed
