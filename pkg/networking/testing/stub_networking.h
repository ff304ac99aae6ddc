// Stub API servers for the daemon's cycle tests: one recording server per
// member on a loopback address, all on one port; fake heartbeat probes and
// pause; the member and action listings in the API server's reply shapes;
// and the member table of the local server kept as its last push left it.
// Include from tests only (it pulls in cpp-httplib and nlohmann-json).
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "pkg/api/v1/json.h"
#include "pkg/clientset/testing/recording_server.h"
#include "pkg/networking/networking_node.h"
#include "util/executor/executor.h"

namespace quellith::networking::testing {

using clientset::testing::ErrorEnvelope;
using clientset::testing::OkEnvelope;
using clientset::testing::RecordedRequest;
using clientset::testing::RecordingServer;

inline constexpr const char* kPassword = "Pass-word-123";
inline const std::string kApi = "/duzed-quellith/api";

inline std::string TokenOf(const std::string& ip) { return "T-" + ip; }

// A member row as the local table lists it.
struct Row {
  std::string ip;
  std::string type = "server";
  std::string status = "Ready";
  int64_t version = 100;
};

// A join (kind 0) or leave (kind 1) action naming some nodes.
struct Act {
  int id = 1;
  int kind = 0;
  int64_t version = 0;
  std::vector<std::pair<std::string, std::string>> nodes;  // ip, node type
  std::string user = "bob";
  std::string raw_nodes;    // when set, the "nodes" text as it is (a damaged row)
  bool no_version = false;  // "version" null (a damaged row)
};

inline nlohmann::json RowJson(const Row& row, int order) {
  return {{"id", order + 1},         {"ip", row.ip},
          {"node_type", row.type},   {"host_name", "h-" + row.ip},
          {"status", row.status},    {"verification_code", "7391"},
          {"relative_order", order}, {"last_version", row.version}};
}

// The data shape of the networking listings: a JSON text of {"numbers","list"}.
inline std::string ListingReply(const nlohmann::json& list) {
  const nlohmann::json text = {{"numbers", list.size()}, {"list", list}};
  return OkEnvelope(nlohmann::json(text.dump()).dump());
}

inline std::string NodesReply(const std::vector<Row>& rows) {
  nlohmann::json list = nlohmann::json::array();
  for (size_t i = 0; i < rows.size(); ++i) list.push_back(RowJson(rows[i], int(i)));
  return ListingReply(list);
}

inline std::string ActionsReply(const std::vector<Act>& actions) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& act : actions) {
    nlohmann::json nodes = nlohmann::json::array();
    for (const auto& [ip, type] : act.nodes) nodes.push_back({{"ip", ip}, {"node_type", type}});
    list.push_back(
        {{"id", act.id},
         {"action", act.kind},
         {"version", act.no_version ? nlohmann::json(nullptr) : nlohmann::json(act.version)},
         {"nodes", act.raw_nodes.empty() ? nodes.dump() : act.raw_nodes},
         {"created_time", "2026-12-16T10:00:00Z"},
         {"created_by", act.user}});
  }
  return ListingReply(list);
}

inline std::string LeaderReply(const std::string& ip) {
  if (ip.empty()) return ErrorEnvelope(-1, "NetWorking get leader failed, error record not found");
  return OkEnvelope(nlohmann::json(RowJson({.ip = ip}, 0).dump()).dump());
}

// The stub members of one test and the fakes of its daemon.
class StubNetworking {
 public:
  // Starts a server for each IP (the first one's port is every one's).
  bool Start(const std::vector<std::string>& ips) {
    for (const auto& ip : ips) {
      auto server = std::make_unique<RecordingServer>(ip, port_);
      if (!server->ok()) return false;
      port_ = server->port();
      server->Reply(
          kApi + "/oauth/tokens", 200,
          OkEnvelope(
              nlohmann::json(R"([{"userName":"admin","token":")" + TokenOf(ip) + R"("}])").dump()));
      server->Reply(kApi + "/networking/actions", 200, ActionsReply({}));
      server->Reply(kApi + "/networking/leader", 200, LeaderReply(""));
      servers_[ip] = std::move(server);
    }
    return true;
  }

  RecordingServer& at(const std::string& ip) { return *servers_.at(ip); }
  const std::map<std::string, std::unique_ptr<RecordingServer>>& servers() const {
    return servers_;
  }

  void SetNodes(const std::string& ip, const std::vector<Row>& rows) {
    at(ip).Reply(kApi + "/networking/nodes", 200, NodesReply(rows));
  }
  void SetActions(const std::string& ip, const std::vector<Act>& actions) {
    at(ip).Reply(kApi + "/networking/actions", 200, ActionsReply(actions));
  }
  void FailActions(const std::string& ip) {
    at(ip).Reply(kApi + "/networking/actions", 200, ErrorEnvelope(-1, "database is locked"));
  }
  void SetLeader(const std::string& ip, const std::string& leader) {
    at(ip).Reply(kApi + "/networking/leader", 200, LeaderReply(leader));
  }

  // The local server keeps what its last successful push wrote, as an API
  // server's member table would.
  void StoreLastPush(const std::string& ip) {
    std::string body;
    for (const auto& r : at(ip).Requests()) {
      if (r.path == kApi + "/networking/sync") body = r.body;
    }
    if (body.empty()) return;
    auto update = nlohmann::json::parse(body)["UpdateNodes"];
    nlohmann::json list = nlohmann::json::array();
    int order = 0;
    for (auto entry : update) {
      entry["relative_order"] = order++;
      list.push_back(entry);
    }
    at(ip).Reply(kApi + "/networking/nodes", 200, ListingReply(list));
  }

  // Probes: every program of every IP answers unless named silent
  // ("ip:kind"); the members' overall health as set, else "Ready".
  std::set<std::string> silent;
  std::map<std::string, std::string> health;

  std::vector<std::string> Probes() {
    std::lock_guard lock(mutex_);
    return probes_;
  }
  int Pauses() {
    std::lock_guard lock(mutex_);
    return pauses_;
  }

  // The daemon's remote: the typed clients and the token fetch aimed at
  // the stubs, the heartbeats recorded and answered as set.
  peers::Remote Remote() {
    auto remote = peers::NewRemote(kPassword, port_, [this](const std::string& ip) {
      std::lock_guard lock(mutex_);
      probes_.push_back(ip + ":all");
      const std::string state = health.contains(ip) ? health.at(ip) : "Ready";
      if (state == "Failed") {
        return healthz::HealthSummary{"Failed", "0/4",
                                      "apiserver/networking/agent/scheduler unhealthz"};
      }
      if (state == "Running")
        return healthz::HealthSummary{"Running", "2/4", "agent/scheduler unhealthz"};
      return healthz::HealthSummary{"Ready", "4/4", ""};
    });
    remote.alive = [this](const std::string& ip, std::string_view kind) {
      const std::string probe = ip + ":" + std::string(kind);
      std::lock_guard lock(mutex_);
      probes_.push_back(probe);
      return !silent.contains(probe);
    };
    return remote;
  }

  MachineStandIns Machine() {
    MachineStandIns machine;
    machine.host_name = [] { return Result<std::string>("host-local"); };
    machine.pause = [this](std::chrono::milliseconds) {
      std::lock_guard lock(mutex_);
      ++pauses_;
    };
    return machine;
  }

  std::unique_ptr<NetworkingNode> Daemon(const std::string& ip, int sync_actions = 100,
                                         const std::string& type = "server") {
    return NewNetworkingNode(ip, type, std::make_shared<executor::Executor>(2, "test-pool"),
                             Remote(),
                             {WithSyncActionNums(sync_actions), WithMachineStandIns(Machine())});
  }

 private:
  int port_ = 0;
  std::map<std::string, std::unique_ptr<RecordingServer>> servers_;
  std::mutex mutex_;
  std::vector<std::string> probes_;
  int pauses_ = 0;
};

// Requests of one server to one route.
inline std::vector<RecordedRequest> To(const RecordingServer& server, const std::string& route) {
  std::vector<RecordedRequest> out;
  for (const auto& r : server.Requests()) {
    if (r.path == kApi + route) out.push_back(r);
  }
  return out;
}

}  // namespace quellith::networking::testing
