// The two workers of an agent cycle, each made afresh for its cycle.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "pkg/clientset/clientset.h"
#include "pkg/clientset/peer_tokens.h"
#include "pkg/clientset/peers/peers.h"
#include "pkg/manager/members.h"
#include "pkg/manager/stand_ins.h"

namespace quellith::executor {
class Executor;
}

namespace quellith::manager {

class AutoCleanSlot;
class PushLedger;

// The resource worker: reports this node and its devices and, on the
// leader, keeps every member's records in step.
struct ResourceManager {
  std::string nodeIp;
  std::string nodeType;
  int64_t cpuReserve = 0;
  int64_t memReserve = 0;
  bool xpuEnable = false;
  bool modelEnable = false;  // fixed at start-up; read by the label merge
  const clientset::Clientset& clients;
  std::map<std::string, std::string> labels;  // empty at the start of every cycle
  std::string adminToken;
  clientset::PeerTokenStore& tokens;  // peers' tokens for this cycle
  executor::Executor& executor;
  const peers::Remote& remote;   // tokens, the member list, heartbeats
  const PassStandIns& standIns;  // tests; empty in the program
  // What members acknowledged of earlier pushes (held across cycles); none:
  // every push sends everything.
  PushLedger* pushLedger = nullptr;

  // The pass: local pass; then, unless it failed, the member list, the
  // leader test and, on the leader, the leader synchronisation (a node
  // that does not lead forgets what members acknowledged: another leader
  // may push to them meanwhile). Every failure is logged and ends the pass.
  void Run();

  // Collects this node and syncs its node and device records (local.h,
  // RunLocalPass with the machine's own sources).
  Outcome LocalPass();
  // Gathers every member's records into the leader and pushes the
  // leader's to the members (leader_sync.h).
  Outcome SyncLeader(const Members& members);
};

// The garbage worker: makes deletions final across the networking
// (garbage.h).
struct GarbageManager {
  std::string nodeIp;
  std::string nodeType;
  const clientset::Clientset& clients;
  std::string adminToken;
  std::chrono::seconds cleanIntervalTime{0};  // > 0: the leader starts the clean-up
  clientset::PeerTokenStore& tokens;
  executor::Executor& executor;
  const peers::Remote& remote;
  const PassStandIns& standIns;
  Members netNodes;     // read at the start of the pass
  bool leader = false;  // this node leads in this cycle
  // Shared with every clean-up the process starts: at most one at a time.
  std::shared_ptr<AutoCleanSlot> autoClean;

  // The pass: the member list; nothing more when it is empty; the leader
  // test; on the leader the clean-up (when the interval is set) and the
  // leader pass, else the member pass. Every failure is logged.
  void Run();
};

}  // namespace quellith::manager
