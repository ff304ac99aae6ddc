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
#include "pkg/clientset/peers/peers.h"
#include "pkg/manager/stand_ins.h"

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
  // Shared by every fan-out of the cycles: the program's one bounded pool.
  std::shared_ptr<executor::Executor> executor;
  peers::Remote remote;   // what a cycle reaches outside the process
  PassStandIns standIns;  // tests only; empty in the program
  // The clean-up of old jobs may outlive its cycle: at most one runs.
  std::shared_ptr<AutoCleanSlot> autoClean;
  // The administrator tokens of this node and its peers, held across
  // cycles (fetched through remote.fetch_token); clients and remote.servers
  // make it forget a token that a server refused.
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
// The program's one way to API servers and heartbeats: tokens by its fetch,
// the member list by its servers at the node's own IP, the four-program
// health by its probe and the agent heartbeat by its `alive` (the program's
// peers::NewRemote with the administrator password, on the manager's pool;
// tests pass the fake of peers/testing). Without it every cycle fails at
// its token.
Option WithRemote(peers::Remote remote);
// Stand-ins for the workers' own passes and the clock (tests).
Option WithPassStandIns(PassStandIns standIns);
// Aims the client set at another port of the node's IP (tests; the agent
// always reaches port 18080).
Option WithAPIServerPort(int port);

// The threads of the agent's pool: enough for the gathering's seven reads
// of two members at once, small beside the process's fixed threads.
inline constexpr size_t kPoolThreads = 16;

// Fills node IP and type, builds the client set for the API server at
// nodeIp and the API server port (networking client under
// "duzed-quellith/api/networking", resource client under
// "duzed-quellith/api/resources", both without a token), then applies the
// options in order. Every fan-out of the cycles runs on `executor` (not
// null), the program's one bounded pool.
std::unique_ptr<ManagerInterface> NewManager(std::string nodeIp, std::string nodeType,
                                             std::shared_ptr<executor::Executor> executor,
                                             const std::vector<Option>& options);

}  // namespace quellith::manager
