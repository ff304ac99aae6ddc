// The networking daemon's record of its own node: who it is, the member
// list and leader of the current cycle, and how it reaches API servers.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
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
  // One heartbeat probe of a program ("apiserver", "networking", "agent",
  // "scheduler") at an IP; empty: healthz::CheckHealthzForServer on
  // heartbeat_ports.
  std::function<bool(const std::string& ip, std::string_view kind)> probe;
  // The four-program health of a member; empty:
  // healthz::CheckAllServersHealthz on heartbeat_ports.
  std::function<healthz::HealthSummary(const std::string& ip)> probe_all;
  // The pause after a silent current leader; empty: a real sleep.
  std::function<void(std::chrono::milliseconds)> pause;
};

// What the merge of fetched join and leave entries gives: the member list to
// push and the members removed by actions.
struct MergeResult {
  std::vector<v1::NodeCommon> nodes;
  std::vector<v1::NodeCommon> deletes;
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
  // The IPs of the local member table as read at the start of the cycle:
  // the only peers the cycle sends the administrator password to.
  std::set<std::string> Listed;
  // The peers' administrator tokens for this registration or cycle.
  std::shared_ptr<clientset::PeerTokenStore> peerTokens;
  Environment env;

  // Registers the local node in the networking its own API server records:
  // creates a new one (new_networking), joins the members listed there, or
  // restarts as the first node. Fails with the texts of the registration;
  // the program's start-up ends on any failure.
  Outcome Init(bool new_networking);

  // One cycle on a server: fetches the local token, reads the member list,
  // selects the leader and, when that is the local node, runs Sync. Every
  // failure is logged and ends the cycle; nothing is half-written. False
  // when a step before Sync failed (so that the loop does not retry at
  // once), true otherwise.
  bool Run();

  // Sets IsLeader and Leader: a healthy current leader stays; otherwise the
  // first "server" member in list order (the current leader passed over)
  // that is the local node, which must then be healthy, or a healthy other
  // member. Fails with the selection texts when the local node comes first
  // but is unhealthy or when no member suits; does nothing on a node that
  // is not a server.
  Outcome SelectLeader();

  // True when the four programs of the member at `ip` answer their
  // heartbeats, asked one after the other ("apiserver", "networking",
  // "agent", "scheduler"); the first silent one ends the test. An empty IP
  // is never healthy.
  bool isHealthzOfLeader(const std::string& ip) const;

  // The leader's synchronisation: merges the members' join and leave
  // actions into the member list, probes every member, pushes the list, the
  // removed members and the newest actions to every live member, and
  // resets removed members that still belong here. Logs only on a node
  // that is not the leader. Never fails; failures are logged.
  void Sync();

  // Fetches the actions newer than LastVersion from every member not stored
  // "Failed" (gathered in member-list order) and merges them: sets Nodes,
  // Deletes and LimitActions.
  void getAndMergeActionForNodes();

  // Merges the fetched entries into Nodes: the newest entry per node over
  // all members; adds keep an existing member's entry and place, deletes
  // drop the node. Every entry gets the newest merged version when
  // `all_answered`, else the previous watermark LastVersion, so that no
  // member's older action is skipped by the next fetch. With no entry the
  // list stays as it is and nobody is removed.
  MergeResult mergeAndDivideNodesForNetworking(const std::vector<v1::NodeCommon>& fetched,
                                               bool all_answered) const;

  // Marks the local node "Ready" 4/4 and probes every other member: sets
  // Alives (local, live servers, live end-side nodes), Dies (failed ones)
  // and Nodes = Alives then Dies. Does nothing unless IsLeader.
  void updateAlivesAndDiesStatusForNodes();

  // Pushes Nodes, Deletes and LimitActions to every live member with that
  // member's own token, and resets each removed member (not one that left
  // by the daemon's own request) whose own list still names a node of this
  // networking. A node not in Listed (one that joins with this merge) gets
  // its first push in the next cycle, once the leader's own table lists it,
  // so that the password goes only to members of that table. Failures are
  // logged together.
  void syncNodesForNetworking();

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
  // The networking client of the API server at `ip` for its open routes: no
  // token.
  clientset::NetworkingClient OpenPeerNetworking(const std::string& ip) const;
  // A token store for one registration or cycle, seeded with adminToken.
  std::shared_ptr<clientset::PeerTokenStore> NewPeerTokens() const;
  // The removed member `removed`, reset unless its own list names no other
  // node of this networking any more or the local table never listed it.
  // Fails when its list cannot be read, its token cannot be had, or the
  // reset fails.
  Outcome ResetRemovedNode(const v1::NodeCommon& removed) const;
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
