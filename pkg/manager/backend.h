// What an agent cycle reaches outside the process, behind functions so that
// tests can stand recording stubs in for the API servers and heartbeats.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "pkg/api/v1/rows.h"
#include "pkg/apiserver/healthz/healthz.h"
#include "pkg/clientset/clientset.h"
#include "pkg/clientset/peers/peers.h"
#include "pkg/manager/auto_clean.h"
#include "util/result/result.h"

namespace quellith::executor {
class Executor;
}

namespace quellith::manager {

struct ResourceManager;
struct GarbageManager;
using Members = std::vector<v1::DBNetworkingNode>;

struct Backend {
  // The administrator token of the API server at an IP (this node's, or a
  // peer's through the cycle's token store).
  std::function<Result<std::string>(const std::string& ip)> admin_token;
  // GET networking/nodes of the own API server with the token.
  std::function<Result<Members>(const clientset::Clientset& clients, const std::string& token)>
      members;
  // The health of the four daemons at an IP, probed on the pool.
  std::function<healthz::HealthSummary(const std::string& ip, executor::Executor& pool)> probe;
  // Whether the agent heartbeat at an IP answers (the leader's gathering).
  std::function<bool(const std::string& ip)> agent_alive;
  // Stand-ins for the resource worker's local pass and leader
  // synchronisation (tests); when empty, the worker's own LocalPass and
  // SyncLeader run.
  std::function<Outcome(ResourceManager& worker)> local_pass;
  std::function<Outcome(ResourceManager& worker, const Members& members)> leader_sync;
  // Stand-in for the garbage worker's leader or member pass (tests; the
  // worker's `leader` tells which); when empty, the real passes run.
  std::function<Outcome(GarbageManager& worker)> garbage_recycle;
  // The clean-up's clock; empty members read the system's.
  Clock clock;
};

// The backend of a program's peers::Remote, the one way its daemons reach
// API servers and heartbeats: tokens by its fetch, the member list by its
// servers at the client set's address, the four-program health by its
// probe (on the pool the Remote was made with) and the agent heartbeat by
// its `alive`; the workers' own passes.
Backend RemoteBackend(peers::Remote remote);

// RemoteBackend of peers::NewRemote with `admin_password` and port 18080
// (the API server port setting), the health probed on each cycle's pool.
Backend ProductionBackend(std::string admin_password);

}  // namespace quellith::manager
