// The agent manager: one per process, run once per cycle by the periodic
// loop of the agent program.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pkg/clientset/clientset.h"
#include "pkg/manager/backend.h"

namespace quellith::executor {
class Executor;
}

namespace quellith::clientset {
class AdminTokenCache;
}

namespace quellith::manager {

class AutoCleanSlot;
class PushLedger;

class ManagerInterface {
 public:
  virtual ~ManagerInterface() = default;
  // One cycle: takes the own administrator token (held across cycles),
  // then runs the resource worker and, after it has ended, the garbage
  // worker. Every failure is logged; false when the cycle could not even
  // begin (no token: the own API server is down or refuses), so that the
  // loop does not retry at once.
  virtual bool Run() = 0;
};

struct Manager {
  std::string nodeIp;
  std::string nodeType;
  int64_t cpuReserve = 0;  // milli-cores
  int64_t memReserve = 0;  // bytes
  bool xpuEnable = false;
  bool modelEnable = false;
  clientset::Clientset clients;               // aimed at the node's own API server
  std::chrono::seconds cleanIntervalTime{0};  // 0 or less: no automatic clean-up
  // Shared by every fan-out of the cycles; set by WithExecutor (the
  // program's one bounded pool), else NewManager makes a pool of its own.
  std::shared_ptr<executor::Executor> executor;
  Backend backend;  // what a cycle reaches outside the process
  // The clean-up of old jobs may outlive its cycle: at most one runs.
  std::shared_ptr<AutoCleanSlot> autoClean;
  // The administrator tokens of this node and its peers, held across
  // cycles (fetched through backend.admin_token).
  std::shared_ptr<clientset::AdminTokenCache> tokenCache;
  // What the members acknowledged of this node's pushes while it leads.
  std::shared_ptr<PushLedger> pushLedger;
};

using Option = std::function<void(Manager&)>;

Option WithCPUReserve(int64_t milli_cores);
Option WithMemReserve(int64_t bytes);
Option WithCleanIntervalTime(std::chrono::seconds interval);
Option WithXPUEnable(bool enable);
Option WithModelEnable(bool enable);
Option WithExecutor(std::shared_ptr<executor::Executor> executor);
// The program's way to API servers and heartbeats (RemoteBackend): its
// peers::NewRemote with the administrator password, on the pool given to
// WithExecutor. Without it or WithBackend, every cycle fails at its token.
Option WithRemote(peers::Remote remote);
// Replaces the production backend (tests).
Option WithBackend(Backend backend);
// Aims the client set at another port of the node's IP (tests; the agent
// always reaches port 18080).
Option WithAPIServerPort(int port);

// The threads of the pool NewManager makes when none is given: enough for
// the gathering's seven reads of two members at once, small beside the
// process's fixed threads.
inline constexpr size_t kDefaultPoolThreads = 16;

// Fills node IP and type, builds the client set for the API server at
// nodeIp and the API server port (networking client under
// "duzed-quellith/api/networking", resource client under
// "duzed-quellith/api/resources", both without a token), then applies the
// options in order.
std::unique_ptr<ManagerInterface> NewManager(std::string nodeIp, std::string nodeType,
                                             const std::vector<Option>& options);

}  // namespace quellith::manager
