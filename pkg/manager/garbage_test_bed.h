// Test fixture of the garbage worker: stub API servers on loopback
// addresses that keep rows per collection, answer the listing, delete and
// sync routes the agent calls by the API server's rules, and record every
// request. Header-only; tests only (it pulls in cpp-httplib).
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pkg/api/v1/json.h"
#include "pkg/clientset/peer_tokens.h"
#include "pkg/clientset/peers/testing/fake_remote.h"
#include "pkg/clientset/testing/recording_server.h"
#include "pkg/manager/workers.h"
#include "util/executor/executor.h"
#include "util/restful/testing/server_thread.h"

namespace quellith::manager::testing {

using clientset::testing::ErrorEnvelope;
using clientset::testing::OkEnvelope;
using clientset::testing::RecordedRequest;
using json = nlohmann::json;

inline const std::map<std::string, std::string>& BasePaths() {
  static const std::map<std::string, std::string> paths = {
      {"nodes", "/duzed-quellith/api/resources/nodes"},
      {"devices", "/duzed-quellith/api/resources/devices"},
      {"tasks", "/duzed-quellith/api/resources/tasks"},
      {"jobs", "/duzed-quellith/api/resources/jobs"},
      {"secrets", "/duzed-quellith/api/oauth/secrets"},
      {"users", "/duzed-quellith/api/oauth/users"},
      {"tokens", "/duzed-quellith/api/oauth/tokens"},
      {"emails", "/duzed-quellith/api/alert/emails"},
  };
  return paths;
}

// One stub API server.
class FakeApiServer {
 public:
  FakeApiServer(const std::string& host, int port) {
    auto server = std::make_unique<httplib::Server>();
    auto handler = [this](const httplib::Request& request, httplib::Response& response) {
      Handle(request, response);
    };
    server->Get(".*", handler);
    server->Post(".*", handler);
    auto started = restful::testing::ServerThread::Start(
        std::move(server), host + ":" + std::to_string(port), "fake-api");
    if (started) thread_ = std::move(*started);
  }
  ~FakeApiServer() {
    Release();
    if (thread_) thread_->Stop();
  }

  bool ok() const { return thread_ != nullptr; }
  int port() const { return thread_->port(); }

  // Stores a row of `type`, soft-deleted or live.
  void Put(const std::string& type, json row, bool deleted = false) {
    std::lock_guard lock(mutex_);
    rows_[type].push_back({std::move(row), deleted});
  }
  // The rows of `type` (live and soft-deleted), each with "deleted".
  std::vector<json> Rows(const std::string& type) const {
    std::lock_guard lock(mutex_);
    std::vector<json> out;
    if (auto it = rows_.find(type); it != rows_.end())
      for (const auto& row : it->second) {
        json shown = row.data;
        shown["deleted"] = row.deleted;
        out.push_back(shown);
      }
    return out;
  }
  // Answers POSTs to `<type>/<verb>` with a failure envelope from now on.
  void Fail(const std::string& type, const std::string& verb, const std::string& message) {
    std::lock_guard lock(mutex_);
    failures_[BasePaths().at(type) + "/" + verb] = message;
  }
  // Holds requests to `<type>/<verb>` unanswered until Release().
  void Hold(const std::string& type, const std::string& verb) {
    std::lock_guard lock(mutex_);
    held_path_ = BasePaths().at(type) + "/" + verb;
  }
  void Release() {
    std::lock_guard lock(mutex_);
    held_path_.clear();
    changed_.notify_all();
  }
  // Waits until a request to the held path has arrived.
  void WaitForHeld() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return held_ > 0; });
  }

  std::vector<RecordedRequest> Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // The bodies of the POSTs to `<type>/<verb>`, in order.
  std::vector<std::string> Bodies(const std::string& type, const std::string& verb) const {
    std::vector<std::string> out;
    for (const auto& request : Requests())
      if (request.method == "POST" && request.path == BasePaths().at(type) + "/" + verb)
        out.push_back(request.body);
    return out;
  }
  // The queries of the GETs of `type`'s listing, in order.
  std::vector<RecordedRequest> Reads(const std::string& type) const {
    std::vector<RecordedRequest> out;
    for (const auto& request : Requests())
      if (request.method == "GET" && request.path == BasePaths().at(type)) out.push_back(request);
    return out;
  }
  void ClearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
  }

 private:
  struct Row {
    json data;
    bool deleted = false;
  };

  static std::string TypeOf(const std::string& path, std::string* verb) {
    for (const auto& [type, base] : BasePaths()) {
      if (path == base) return type;
      if (path.rfind(base + "/", 0) == 0) {
        *verb = path.substr(base.size() + 1);
        return type;
      }
    }
    return "";
  }
  // The row field a delete key or the member filter compares.
  static std::string FieldOf(const std::string& type, const std::string& key) {
    if (key == "user_name") return "userName";
    if (key == "ip" && type == "tasks") return "hostIp";
    return key;
  }
  static std::string Text(const json& value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
  }
  // The key a sync matches a live row by.
  static std::string SyncKey(const std::string& type) {
    if (type == "nodes") return "ip";
    if (type == "devices") return "uuid";
    if (type == "users" || type == "tokens") return "userName";
    if (type == "secrets") return "version";
    return "name";
  }

  std::string List(const std::string& type, const httplib::Request& request) {
    const bool deleted_only = request.has_param("deleted_at");
    std::set<std::string> valid;
    const bool orphans = request.has_param("vaild_nodes");
    if (orphans) {
      std::string list = request.get_param_value("vaild_nodes");
      for (size_t start = 0, end; start <= list.size(); start = end + 1) {
        end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        valid.insert(list.substr(start, end - start));
      }
    }
    const bool by_ip =
        request.has_param("ip") && (type == "nodes" || type == "devices" || type == "tasks");
    json out = json::array();
    int64_t newest = -1;
    for (const auto& row : rows_[type])
      if (type == "secrets") newest = std::max<int64_t>(newest, row.data.value("version", 0));
    for (const auto& row : rows_[type]) {
      const std::string ip = row.data.value(FieldOf(type, "ip"), "");
      if (orphans) {
        // Rows of every state whose node is not listed.
        if (valid.contains(ip)) continue;
      } else if (deleted_only != row.deleted) {
        continue;
      }
      if (by_ip && ip != request.get_param_value("ip")) continue;
      if (request.has_param("not-used-secrets") &&
          (row.data.value("count", 0) != 0 || row.data.value("version", 0) == newest))
        continue;
      json shown = row.data;
      if (row.deleted) shown["DeletedAt"] = "2026-12-01T00:00:00Z";
      out.push_back(shown);
    }
    return OkEnvelope(json(out.dump()).dump());
  }

  std::string Delete(const std::string& type, const std::string& body) {
    json conditions = json::parse(body, nullptr, false);
    if (!conditions.is_object()) return ErrorEnvelope(-1, "bad body");
    const bool force = conditions.value("force-delete", "") == "true";
    auto& rows = rows_[type];
    std::vector<std::pair<std::string, std::string>> matches;
    for (const auto& [key, value] : conditions.items()) {
      if (key == "sync" || key == "force-delete" || key == "before_created_at") continue;
      if (value.is_array()) {
        for (const auto& item : value) matches.emplace_back(key, Text(item));
      } else {
        matches.emplace_back(key, Text(value));
      }
    }
    if (conditions.contains("before_created_at")) return OkEnvelope("null");
    // Devices named by IPs and uuids: the uuids' rows of those IPs only.
    std::set<std::string> scope;
    if (type == "devices" && conditions.contains("ip") && conditions.contains("uuid")) {
      for (const auto& [key, value] : matches)
        if (key == "ip") scope.insert(value);
      std::erase_if(matches, [](const auto& match) { return match.first == "ip"; });
    }
    auto selected = [&](const Row& row, const std::pair<std::string, std::string>& match) {
      if (!scope.empty() && !scope.contains(Text(row.data.value("ip", json(""))))) return false;
      return Text(row.data.value(FieldOf(type, match.first), json(""))) == match.second;
    };
    if (type == "emails") matches.emplace_back("", "");
    for (const auto& match : matches) {
      auto picks = [&](const Row& row) { return type == "emails" || selected(row, match); };
      if (!force) {
        for (auto& row : rows)
          if (!row.deleted && picks(row)) row.deleted = true;
        continue;
      }
      if (type == "tokens") {
        // Only soft-deleted tokens go, each lowering its secret's count.
        size_t removed = 0;
        for (auto it = rows.begin(); it != rows.end();) {
          if (it->deleted && picks(*it)) {
            for (auto& secret : rows_["secrets"])
              if (secret.data.value("version", 0) == it->data.value("version", 0))
                secret.data["count"] = secret.data.value("count", 0) - 1;
            it = rows.erase(it);
            ++removed;
          } else {
            ++it;
          }
        }
        if (removed == 0) return ErrorEnvelope(-1, "not found old token from database.");
        continue;
      }
      std::erase_if(rows, picks);
    }
    return OkEnvelope("null");
  }

  std::string Sync(const std::string& type, const std::string& body) {
    json posted = json::parse(body, nullptr, false);
    if (!posted.is_array()) return ErrorEnvelope(-1, "bad body");
    auto& rows = rows_[type];
    const std::string key = SyncKey(type);
    for (const auto& row : posted) {
      auto live = std::ranges::find_if(rows, [&](const Row& held) {
        // A device is a row per node that reports it.
        if (type == "devices" && held.data.value("ip", json("")) != row.value("ip", json("")))
          return false;
        return !held.deleted &&
               Text(held.data.value(key, json(""))) == Text(row.value(key, json("")));
      });
      if (live == rows.end()) {
        rows.push_back({row, false});
      } else if (type != "secrets") {
        live->data.update(row);
      }
    }
    return OkEnvelope("null");
  }

  void Handle(const httplib::Request& request, httplib::Response& response) {
    std::unique_lock lock(mutex_);
    RecordedRequest recorded;
    recorded.method = request.method;
    recorded.path = request.path;
    if (auto mark = request.target.find('?'); mark != std::string::npos)
      recorded.query = request.target.substr(mark + 1);
    recorded.params = request.params;
    recorded.body = request.body;
    recorded.has_authorization = request.has_header("Authorization");
    recorded.authorization = request.get_header_value("Authorization");
    recorded.sequence = ++clientset::testing::RequestSequence();
    requests_.push_back(recorded);
    if (!held_path_.empty() && request.path == held_path_) {
      ++held_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return held_path_.empty(); });
    }
    std::string verb;
    const std::string type = TypeOf(request.path, &verb);
    std::string reply = OkEnvelope("null");
    if (auto failure = failures_.find(request.path); failure != failures_.end()) {
      reply = ErrorEnvelope(-1, failure->second);
    } else if (type.empty()) {
      reply = OkEnvelope("null");
    } else if (request.method == "GET" && verb.empty()) {
      reply = List(type, request);
    } else if (verb == "delete") {
      reply = Delete(type, request.body);
    } else if (verb == "sync") {
      reply = Sync(type, request.body);
    }
    response.status = 200;
    response.set_content(reply, "application/json");
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::vector<Row>> rows_;
  std::map<std::string, std::string> failures_;
  std::string held_path_;
  int held_ = 0;
  std::vector<RecordedRequest> requests_;
  std::unique_ptr<restful::testing::ServerThread> thread_;
};

inline std::string TokenOf(const std::string& ip) { return "tok-" + ip; }

// Stub servers on hosts 1..n of a loopback block, all on one port; host 1
// is this node. The fake Remote answers the member list as `members` holds
// it; its token fetches are counted and its health probes answer as set.
class GarbageWorld {
 public:
  GarbageWorld(int block, int hosts) : pool_(4, "garbage-test") {
    prefix_ = "127.0." + std::to_string(block) + ".";
    for (int attempt = 0; attempt < 5 && !Start(hosts); ++attempt) servers_.clear();
    clients_ = clientset::NewClientset({Ip(1), port_, ""});
    remote_ = fake_.remote();
    remote_.fetch_token = [this](const std::string& ip) -> Result<std::string> {
      std::lock_guard lock(mutex_);
      ++fetches_[ip];
      if (silent.contains(ip)) return std::unexpected(std::string("connection refused"));
      return TokenOf(ip);
    };
    remote_.probe = [this](const std::string& ip) {
      if (unhealthy.contains(ip)) return healthz::HealthSummary{"Running", "3/4", "agent"};
      return healthz::HealthSummary{"Ready", "4/4", ""};
    };
    standIns.local_pass = [](ResourceManager&) -> Outcome { return {}; };
  }

  // The remote of this node's cycles, its member list answering as
  // `members` and `members_fail` now say.
  const peers::Remote& Remote() {
    if (members_fail) {
      fake_.SetMembers(Ip(1), std::unexpected(std::string("apiserver down")));
    } else {
      std::vector<v1::RawJson> rows;
      for (const auto& member : members) rows.push_back({v1::ToJson(member)});
      fake_.SetMembers(Ip(1), rows);
    }
    return remote_;
  }

  std::string Ip(int host) const { return prefix_ + std::to_string(host); }
  FakeApiServer& Server(int host) { return *servers_.at(host); }
  // Stops the server of `host`: it answers nothing any more.
  void Silence(int host) { servers_.erase(host); }
  int port() const { return port_; }
  executor::Executor& pool() { return pool_; }
  const clientset::Clientset& clients() const { return clients_; }

  // Hosts as members in order, host `first` with relative order 0.
  void SetMembers(const std::vector<int>& hosts) {
    members.clear();
    for (size_t i = 0; i < hosts.size(); ++i) {
      v1::DBNetworkingNode member;
      member.IP = Ip(hosts[i]);
      member.NodeType = "server";
      member.RelativeOrder = static_cast<int>(i);
      members.push_back(member);
    }
    Remote();
  }

  // This node's garbage worker for one cycle, with `tokens` as the
  // cycle's token store; netNodes is the member list.
  GarbageManager Worker(clientset::PeerTokenStore& tokens, bool leader,
                        std::chrono::seconds clean = std::chrono::seconds(0)) {
    return GarbageManager{.nodeIp = Ip(1),
                          .nodeType = "server",
                          .clients = clients_,
                          .adminToken = TokenOf(Ip(1)),
                          .cleanIntervalTime = clean,
                          .tokens = tokens,
                          .executor = pool_,
                          .remote = Remote(),
                          .standIns = standIns,
                          .netNodes = members,
                          .leader = leader,
                          .autoClean = slot};
  }
  std::unique_ptr<clientset::PeerTokenStore> NewTokens() {
    return std::make_unique<clientset::PeerTokenStore>(Ip(1), TokenOf(Ip(1)), remote_.fetch_token);
  }

  // One garbage pass of this node, with a token store of its own (one
  // cycle).
  void RunPass(std::chrono::seconds clean = std::chrono::seconds(0)) {
    auto tokens = NewTokens();
    GarbageManager garbage = Worker(*tokens, false, clean);
    garbage.netNodes.clear();
    garbage.Run();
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

  PassStandIns standIns;
  Members members;
  bool members_fail = false;
  std::set<std::string> silent;     // token fetches fail
  std::set<std::string> unhealthy;  // probes answer "Running"
  std::shared_ptr<AutoCleanSlot> slot = std::make_shared<AutoCleanSlot>();

 private:
  bool Start(int hosts) {
    port_ = 0;
    for (int host = 1; host <= hosts; ++host) {
      auto server = std::make_unique<FakeApiServer>(Ip(host), port_);
      if (!server->ok()) return false;
      if (host == 1) port_ = server->port();
      servers_[host] = std::move(server);
    }
    return true;
  }

  std::string prefix_;
  int port_ = 0;
  std::map<int, std::unique_ptr<FakeApiServer>> servers_;
  std::mutex mutex_;
  std::map<std::string, int> fetches_;
  peers::testing::FakeRemote fake_;
  peers::Remote remote_;
  executor::Executor pool_;
  clientset::Clientset clients_;
};

}  // namespace quellith::manager::testing
