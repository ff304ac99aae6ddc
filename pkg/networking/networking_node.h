// The networking daemon's record of its own node: who it is, the member
// list and leader of the current cycle, and how it reaches API servers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pkg/api/v1/types.h"
#include "pkg/apiserver/healthz/healthz.h"
#include "pkg/clientset/clientset.h"
#include "pkg/networking/wire.h"
#include "util/result/result.h"

namespace quellith::executor {
class Executor;
}
namespace quellith::clientset {
class PeerTokenStore;
}

namespace quellith::networking {

// The actor name of every join and leave action the daemon records itself.
inline constexpr std::string_view kControllerUser = "networking-controller";

// At most this many peers are asked at once in a join or leave fan-out.
inline constexpr size_t kMaxPeersInFlight = 8;

// What the record reaches outside itself. The defaults are the program's;
// tests aim them at stub servers.
struct Environment {
  int api_port = 0;                         // 0: the API server port (v1::APIServerPort())
  healthz::HeartbeatPorts heartbeat_ports;  // the first-node test probes "apiserver"
  std::string admin_password;               // read once at start-up
  // The machine's host name; empty: util::GetHostName.
  std::function<Result<std::string>()> host_name;
  // The pool of every fan-out; empty: NewNetworkingNode makes a small one.
  std::shared_ptr<executor::Executor> executor;
};

// The member list as the local API server holds it, and the highest
// last_version over its rows (0 when none carries one).
struct NodesRead {
  std::vector<v1::NodeCommon> nodes;
  int64_t last_version = 0;
};

// Start-up owns the record on the main thread, then the one cycle worker;
// the workers a step starts only read it.
struct NetworkingNode {
  std::string IP;
  std::string NodeType;
  bool IsLeader = false;
  std::string Leader;
  std::vector<v1::NodeCommon> Nodes;
  std::vector<v1::NodeCommon> Alives;
  std::vector<v1::NodeCommon> Dies;
  std::vector<v1::NodeCommon> Deletes;
  std::vector<ActionRecord> LimitActions;
  int syncActionsNums = 0;
  int64_t LastVersion = 0;
  clientset::Clientset apiClient;  // the local API server
  std::string adminToken;          // the local API server's administrator token
  // The peers' administrator tokens for this registration or cycle.
  std::shared_ptr<clientset::PeerTokenStore> peerTokens;
  Environment env;

  // Registers the local node in the networking its own API server records:
  // creates a new one (new_networking), joins the members listed there, or
  // restarts as the first node. Fails with the texts of the registration;
  // the program's start-up ends on any failure.
  Outcome Init(bool new_networking);

  // One cycle; every failure is logged. The cycle proper comes later: for
  // now it logs that it ran.
  void Run();

  // A fresh entry for the local node: host name, status "Running", "4/4"
  // ready on an end-side node, a new verification code and the current
  // time as last_version. Fails with the host-name error.
  Result<v1::NodeCommon> setLocalNodeCommon() const;

  // All member rows of the local API server (bearer adminToken), in their
  // relative order, each as ip, node type, status, last_version and host
  // name (the local row takes the machine's current host name). Fails with
  // "get networking nodes from local node=<ip> database failed, <cause>".
  Result<NodesRead> getNetworkingNodesByAPI() const;

  // Writes the own list: updates followed by a fresh local entry, the given
  // deletions (null when there are none), no actions. Fails with "save
  // local node info to db failed, <cause>" or the host-name error.
  Outcome saveLocalNodeInfo2DB(const std::vector<v1::NodeCommon>& updates,
                               const std::vector<v1::NodeCommon>& deletes) const;

  // Leaves every other listed member (failures logged), then resets the
  // local API server. Fails with "NetWorking init failed, clear local
  // node=<ip> resources from database failed. <cause>".
  Outcome createNewNetworking(const std::vector<v1::NodeCommon>& nodes) const;

  // Asks every other listed member to take the local node in; writes the
  // accepting members (then the local node's listed entry) as the own list
  // and deletes the refusing ones, or, when nobody accepts, restarts as the
  // first node.
  Outcome joinExistNetworking(const std::vector<v1::NodeCommon>& nodes) const;

  // Fails with "local node not first restart, remote ip=<ip> apiserver is
  // healthy, ..." when another member's API server answers its heartbeat;
  // otherwise writes the local group first, then the silent members.
  Outcome checkAndRunFirstNode(const std::vector<v1::NodeCommon>& nodes) const;

  // The networking client of the API server at `ip`, sending `token`.
  clientset::NetworkingClient PeerNetworking(const std::string& ip, const std::string& token) const;
  // The local node as the join and leave bodies carry it.
  v1::Node LocalNode() const;
  int APIPort() const;
  // The administrator token of the peer at `ip` (from peerTokens; the
  // local token when there is no store). Fails with "get admin tokens
  // failed, <cause>".
  Result<std::string> PeerToken(const std::string& ip) const;
  // Sends the local node's join (nodes/add) or leave (nodes/delete) to the
  // peer at `ip`, with the peer's own token and the controller's name.
  Outcome SendToPeer(const std::string& ip, bool join) const;
};

using Option = std::function<void(NetworkingNode&)>;

// Sets how many of the leader's newest actions a push carries.
Option WithSyncActionNums(int count);
// Replaces the record's environment (tests; the program sets the password).
Option WithEnvironment(Environment environment);

// A new record for the node, addressed at ip on the API port, with every
// option applied in order; syncActionsNums is 0 unless an option sets it.
std::unique_ptr<NetworkingNode> NewNetworkingNode(std::string ip, std::string node_type,
                                                  const std::vector<Option>& options = {});

}  // namespace quellith::networking
