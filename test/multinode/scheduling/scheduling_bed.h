// The fixture of the scheduling tests on the multi-node bed: three servers
// (a, b, c) of one networking formed through real joins, each running the
// API server, the networking daemon, the agent (on the stand-in device
// library) and the scheduler, and what the tests read back through the
// API. The bed removes everything it made, also on failure. Include from
// tests only.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "test/multinode/calls/bed_calls.h"
#include "test/multinode/testbed.h"

namespace quellith::testbed {

using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

inline constexpr const char* kNodes[] = {"a", "b", "c"};
// A host of the LAN that is no member: it only floods the others' ports.
inline constexpr const char* kFlooder = "x";
inline constexpr const char* kUser = "placer";
inline constexpr const char* kUserPassword = "placer-Pass-2718";

// One GPU per node, so that the agent reports devices as it does in the field.
inline constexpr const char* kDevices =
    "count 1\n"
    "device 0 vendor Draxa\n"
    "device 0 model DX-1\n"
    "device 0 uuid 6f1c2d3e-0000-4000-8000-0000000005c0\n"
    "device 0 type 1\n"
    "device 0 memory 17179869184 1073741824 16106127360\n"
    "device 0 utilization 12 6\n"
    "device 0 sharing 1\n"
    "device 0 platform-name Draxa Compute\n"
    "device 0 platform-version 1.0\n"
    "device 0 platform-driver-version 2.1.0\n";

inline std::vector<std::string> SanitizerEnv() {
  std::vector<std::string> env;
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  return env;
}

inline std::string Text(const json& row, const std::string& key) {
  if (!row.is_object() || !row.contains(key) || !row[key].is_string()) return "";
  return row[key].get<std::string>();
}

// VmRSS of the process, -1 when it cannot be read.
inline long ResidentKb(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

class SchedulingBed : public ::testing::Test {
 protected:
  // The bed's nodes; every one but the flooder runs an API server.
  virtual std::vector<NodeSpec> Specs() const {
    return {{"a", "198.18.0.91"}, {"b", "198.18.0.92"}, {"c", "198.18.0.93"}};
  }

  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    const std::vector<NodeSpec> servers = Specs();
    std::vector<NodeSpec> nodes = servers;
    if (scheduler_apart_) nodes.push_back({kApart, "198.18.0.94"});
    auto bed = TestBed::Create(nodes);
    ASSERT_TRUE(bed.has_value()) << bed.error();
    bed_ = std::move(*bed);
    for (const NodeSpec& spec : servers) {
      if (spec.name == kFlooder) continue;
      auto api = bed_->StartApiServer(spec.name, {"-v", "5"});
      ASSERT_TRUE(api.has_value()) << api.error();
      programs_[spec.name].push_back(*api);
    }
  }

  std::string Ip(const std::string& node) const { return bed_->Ip(node); }

  // The program on the node as a server with `base` (interval 1 s and
  // verbosity 5 by default) and `extra` after it.
  int Start(const std::string& node, const char* binary, std::vector<std::string> extra = {},
            std::vector<std::string> env = {},
            const std::vector<std::string>& base = {"-s", "1", "-v", "5"}) {
    std::vector<std::string> argv = {binary, "-i", Ip(node), "-t", "server"};
    argv.insert(argv.end(), base.begin(), base.end());
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto sanitizers = SanitizerEnv();
    env.insert(env.end(), sanitizers.begin(), sanitizers.end());
    auto handle = bed_->Run(node, argv, env);
    EXPECT_TRUE(handle.has_value()) << handle.error();
    if (!handle) return -1;
    programs_[node].push_back(*handle);
    return *handle;
  }

  // The agent and the scheduler, once the node's daemon has registered it.
  void StartWorkers(const std::string& node) {
    const std::string devices = bed_->StateDir(node) + "/devices.txt";
    std::ofstream(devices) << kDevices;
    Start(node, AGENT_BINARY, {"-x"},
          {"BRIMVALE_DRAXA_FILE=" + devices, std::string("LD_LIBRARY_PATH=") + DRAXA_LIBRARY_DIR});
    if (node == "a" && scheduler_apart_) {
      // A stand-in answers A's scheduler heartbeat for good; A's scheduler
      // itself runs apart (StartLeaderScheduler).
      auto heartbeat = bed_->Run("a", {HEARTBEAT_DOUBLE_BINARY, Ip("a") + ":10202"});
      EXPECT_TRUE(heartbeat.has_value()) << heartbeat.error();
      if (heartbeat) programs_["a"].push_back(*heartbeat);
      StartLeaderScheduler();
      return;
    }
    if (node != "a" && !member_schedulers_) {
      // A stand-in answers the heartbeat: the node is healthy and takes
      // tasks, but places none.
      auto heartbeat = bed_->Run(node, {HEARTBEAT_DOUBLE_BINARY, Ip(node) + ":10202"});
      EXPECT_TRUE(heartbeat.has_value()) << heartbeat.error();
      if (heartbeat) programs_[node].push_back(*heartbeat);
      return;
    }
    schedulers_[node] =
        Start(node, SCHEDULER_BINARY, {}, {},
              node == "a" ? leader_scheduler_ : std::vector<std::string>{"-s", "1", "-v", "5"});
  }

  // A's scheduler in the node kApart, which is no member: it reaches A's
  // API server over the bed's switch and listens for heartbeats in its own
  // namespace. Its handle goes to schedulers_["a"].
  void StartLeaderScheduler() {
    std::vector<std::string> argv = {SCHEDULER_BINARY, "-i", Ip("a"), "-t", "server"};
    argv.insert(argv.end(), leader_scheduler_.begin(), leader_scheduler_.end());
    auto handle = bed_->Run(kApart, argv, SanitizerEnv());
    EXPECT_TRUE(handle.has_value()) << handle.error();
    if (!handle) return;
    programs_[kApart].push_back(*handle);
    schedulers_["a"] = *handle;
  }

  static bool WaitUntil(const std::function<bool()>& done, seconds wait = seconds(60),
                        milliseconds step = milliseconds(200)) {
    const auto deadline = Clock::now() + wait;
    while (Clock::now() < deadline) {
      if (done()) return true;
      std::this_thread::sleep_for(step);
    }
    return done();
  }

  std::string Token(const std::string& node) {
    auto& token = tokens_[node];
    if (token.empty()) token = AdminToken(*bed_, node);
    return token;
  }

  // GET `path` on the node's own tables (sync=true) with its administrator
  // token; an empty array when it cannot be read.
  json Rows(const std::string& node, const std::string& path, const std::string& query = "") {
    const Reply reply = Call(*bed_, node, node,
                             {.path = path,
                              .query = "sync=true" + (query.empty() ? "" : "&" + query),
                              .token = Token(node),
                              .read_timeout_s = 5});
    return reply.code == 0 && reply.data.is_array() ? reply.data : json::array();
  }

  // The first of Rows whose `key` is `value`; null when none.
  json Row(const std::string& node, const std::string& path, const std::string& value,
           const std::string& key = "name") {
    for (const json& row : Rows(node, path)) {
      if (Text(row, key) == value) return row;
    }
    return nullptr;
  }

  std::string Leader(const std::string& node) {
    const auto data =
        Call(*bed_, node, node, {.path = "/networking/leader", .read_timeout_s = 5}).data;
    return data.is_object() ? data.value("ip", "") : "";  // null while none is chosen
  }

  // A user registered on the leader, and its token once `member` admits it.
  std::string UserToken(const std::string& leader, const std::string& member) {
    const std::string form = json{{"userName", kUser}, {"password", kUserPassword}}.dump();
    EXPECT_EQ(Post(leader, "/oauth/users/create", form, ""), "");
    EXPECT_EQ(Post(leader, "/oauth/tokens/create", form, ""), "");
    const Reply tokens = Call(*bed_, leader, leader,
                              {.path = "/oauth/tokens",
                               .query = std::string("sync=true&user-name=") + kUser +
                                        "&user_name=" + kUser + "&password=" + kUserPassword});
    std::string token;
    if (tokens.data.is_array() && !tokens.data.empty()) token = Text(tokens.data[0], "token");
    EXPECT_NE(token, "") << tokens.message;
    // The member admits it once the leader has pushed what proves it.
    EXPECT_TRUE(WaitUntil([&] {
      return Call(*bed_, member, member,
                  {.path = "/resources/jobs",
                   .query = "sync=true",
                   .token = token,
                   .read_timeout_s = 5})
                 .code == 0;
    })) << "the user's token is never admitted on "
        << member;
    return token;
  }

  std::string Post(const std::string& node, const std::string& path, const std::string& body,
                   const std::string& token) {
    return testbed::Post(*bed_, node, path, body, token);
  }

  // Creates the jobs through the route on `member`, one after another;
  // for each, the milliseconds from its creation until `observer` holds it
  // "Running" (-1 when it never does).
  std::map<std::string, long> PlaceJobs(const std::string& member, const std::string& observer,
                                        const std::vector<std::string>& names,
                                        const std::string& token) {
    std::map<std::string, Clock::time_point> created;
    for (const auto& name : names) {
      created[name] = Clock::now();
      const json job = {{"kind", "Job"},
                        {"metadata", {{"name", name}}},
                        {"spec", {{"requests", {{"cpu", "100m"}, {"memory", "16Mi"}}}}}};
      EXPECT_EQ(Post(member, "/resources/jobs/create", job.dump(), token), "") << name;
    }
    std::map<std::string, long> took;
    for (const auto& name : names) took[name] = -1;
    WaitUntil(
        [&] {
          const json rows = Rows(observer, "/resources/jobs");
          const auto now = Clock::now();
          for (const json& row : rows) {
            auto it = took.find(Text(row, "name"));
            if (it == took.end() || it->second >= 0 || Text(row, "status") != "Running") continue;
            it->second = std::chrono::duration_cast<milliseconds>(now - created[it->first]).count();
          }
          for (const auto& [name, ms] : took)
            if (ms < 0) return false;
          return true;
        },
        seconds(30), milliseconds(100));
    return took;
  }

  // The host of the job row's one schedule entry, "" when it has not one
  // entry.
  static std::string HostIn(const json& row) {
    const json result = json::parse(Text(row, "scheduleResult"), nullptr, false);
    if (!result.is_array() || result.size() != 1) return "";
    return Text(result[0], "ip");
  }
  std::string HostOf(const std::string& node, const std::string& job) {
    return HostIn(Row(node, "/resources/jobs", job));
  }
  // HostOf of every job the node holds, read at once: job name -> host.
  std::map<std::string, std::string> HostsOf(const std::string& node) {
    std::map<std::string, std::string> hosts;
    for (const json& row : Rows(node, "/resources/jobs")) hosts[Text(row, "name")] = HostIn(row);
    return hosts;
  }

  // job name -> the live members' hosts holding a task of it ("host/task").
  std::map<std::string, std::set<std::string>> TasksByJob(const std::vector<std::string>& live) {
    std::map<std::string, std::set<std::string>> tasks;
    for (const auto& node : live) {
      for (const json& row : Rows(node, "/resources/tasks")) {
        if (!Text(row, "deletedAt").empty()) continue;
        tasks[Text(row, "jobName")].insert(Text(row, "hostIp") + "/" + Text(row, "name"));
      }
    }
    return tasks;
  }

  // A alone; B and C join it one after the other, each with its agent and
  // scheduler, until every node sees three members led by A and A holds
  // every node "Running". A's scheduler runs with `leader_scheduler` as its
  // interval and verbosity flags, the others with an interval of 1 s.
  void FormNetworking(const std::vector<std::string>& leader_scheduler = {"-s", "1", "-v", "5"}) {
    leader_scheduler_ = leader_scheduler;
    daemons_["a"] = Start("a", NETWORKING_BINARY);
    ASSERT_TRUE(WaitUntil([&] { return Members(*bed_, "a").size() == 1; })) << Logs();
    StartWorkers("a");
    // A refuses joins until it leads its own networking of one (which
    // needs its four programs healthy), and a refused daemon forgets the
    // membership it was seeded with: B and C wait for it.
    ASSERT_TRUE(WaitUntil([&] { return Leader("a") == Ip("a"); })) << Logs();
    for (const char* node : {"b", "c"}) {
      ASSERT_EQ(Sync(*bed_, node, {{"a", "Ready"}}), "");
      daemons_[node] = Start(node, NETWORKING_BINARY);
      StartWorkers(node);
    }
    ASSERT_TRUE(WaitUntil([&] {
      for (const char* node : kNodes) {
        if (Members(*bed_, node).size() != 3 || Leader(node) != Ip("a")) return false;
        if (Text(Row("a", "/resources/nodes", Ip(node), "ip"), "status") != "Running") return false;
      }
      return true;
    })) << Logs();
  }

  std::string Logs() const {
    std::string out;
    for (const auto& [node, handles] : programs_) {
      for (int handle : handles) {
        std::string log = bed_->Log(handle);
        if (log.size() > 3000) log = log.substr(log.size() - 3000);
        out += "---- " + node + " program " + std::to_string(handle) + "\n" + log;
      }
    }
    return out;
  }

  std::unique_ptr<TestBed> bed_;
  std::map<std::string, std::vector<int>> programs_;
  std::map<std::string, int> schedulers_, daemons_;
  std::map<std::string, std::string> tokens_;
  std::vector<std::string> leader_scheduler_ = {"-s", "1", "-v", "5"};
  // Set before SetUp: A's scheduler runs in a namespace of its own
  // (kApart), and a stand-in answers its heartbeat on A, so that stopping
  // or killing it never makes A look unhealthy (which would move the lead
  // and strand the jobs only A holds).
  bool scheduler_apart_ = false;
  // Set before FormNetworking: false gives B and C a stand-in for their
  // scheduler, so that only A's scheduler ever places a job (should the
  // lead move for a while, nothing is placed until it comes back).
  bool member_schedulers_ = true;
  static constexpr const char* kApart = "s";
};

}  // namespace quellith::testbed
