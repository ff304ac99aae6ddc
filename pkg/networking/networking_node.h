// The networking daemon's record of its own node: who it is, the member
// list and leader of the current cycle, and how it reaches API servers.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "pkg/api/v1/types.h"
#include "pkg/apiserver/healthz/healthz.h"
#include "pkg/clientset/clientset.h"
#include "pkg/clientset/peers/peers.h"
#include "pkg/networking/wire.h"
#include "util/result/result.h"

namespace quellith::executor {
class Executor;
}
namespace quellith::clientset {
class AdminTokenCache;
class PeerTokenStore;
}  // namespace quellith::clientset

namespace quellith::networking {

// The actor name of every join and leave action the daemon records itself.
inline constexpr std::string_view kControllerUser = "networking-controller";

// At most this many peers are asked at once in a join or leave fan-out.
inline constexpr size_t kMaxPeersInFlight = 8;

// What the leader takes of one member's actions in one cycle: at most this
// many actions (the oldest first; the rest come in the next cycles) from a
// reply of at most this many bytes. A member serving more cannot take the
// leader's memory, its log or the push body with it.
inline constexpr size_t kMaxActionsPerMember = 500;
inline constexpr size_t kMaxActionsReplyBytes = size_t{1} << 20;
// Damaged actions logged per member and cycle; the rest are counted.
inline constexpr size_t kMaxDamageLinesPerMember = 5;
// Damaged actions remembered as logged already, so that a row a member
// keeps serving is logged once; beyond this the memory starts afresh.
inline constexpr size_t kMaxRememberedDamage = 4096;
// Member entries written into one log line; the rest are counted.
inline constexpr size_t kMaxLoggedEntries = 64;
// Cycles in a row that a node whose own table names it as leader gives way
// to a peer claiming the place, before it takes the place after all (that
// peer never pushed its list here, so it does not lead).
inline constexpr int kMaxLeaderDeferrals = 3;

// A test seam: what the record takes from its own machine rather than from
// API servers (those it reaches through its peers::Remote only). The
// defaults are the program's.
struct MachineStandIns {
  // The machine's host name; empty: util::GetHostName.
  std::function<Result<std::string>()> host_name;
  // The pause after a silent current leader, and between the reads of a
  // leave's merge; empty: a real sleep.
  std::function<void(std::chrono::milliseconds)> pause;
  // How long a node that creates a new networking waits for the networking
  // it leaves to merge its leave, reading the members' lists every
  // leave_poll: until then the old leader still pushes to it.
  std::chrono::milliseconds leave_merge_wait{std::chrono::seconds(40)};
  std::chrono::milliseconds leave_poll{std::chrono::seconds(1)};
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
  std::string adminToken;  // the local API server's administrator token
  // The IPs of the local member table as read at the start of the cycle:
  // the only peers the cycle sends the administrator password to.
  std::set<std::string> Listed;
  // The peers' administrator tokens for this registration or cycle.
  std::shared_ptr<clientset::PeerTokenStore> peerTokens;
  // The administrator tokens of this node and its peers, held across
  // cycles: fetching one costs its server a password check.
  std::shared_ptr<clientset::AdminTokenCache> tokenCache;
  // The daemon's one pool, of every fan-out.
  std::shared_ptr<executor::Executor> executor;
  // The one way the record reaches API servers and heartbeats: the local
  // API server (at IP) and the peers' by its servers, tokens by its fetch,
  // one program's heartbeat by `alive`, a member's four-program health by
  // `probe`.
  peers::Remote remote;
  MachineStandIns machine;
  // The local node led in the previous cycle and that cycle ran through to
  // the choice. A node that did not (it was not healthy, its API server was
  // down, or it has just started) asks the peers before it takes the place
  // on its own table's word, which may be stale.
  bool ledLastCycle = false;
  // Consecutive cycles the local node gave way to a peer that claims the
  // lead while its own table still named the local node.
  int leaderDeferrals = 0;
  // The damaged actions logged already (member, id, version), so that a row
  // a member keeps serving is logged once.
  std::set<std::string> reportedDamage;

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

  // Sets IsLeader and Leader: a healthy current leader stays while its own
  // API server names it (when that names the local node back, the lower of
  // the two addresses takes the place: every node applies this, so the two
  // never wait for each other; when it names another or none, the current
  // leader is passed over as a silent one would be); otherwise the
  // first "server" member in list order (the current leader passed over)
  // that is the local node, which must then be healthy, or a healthy other
  // member. Where the choice falls on the local node and it did not lead in
  // its previous cycle, a peer that leads (PeerClaimingLead) is followed
  // instead. Fails with the selection texts when the local node comes first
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
  // Deletes and LimitActions. Only actions that pass CheckedEntries are
  // merged or pushed; the others are logged once and left out. A member
  // entry whose address or type no request could name is dropped from the
  // list.
  void getAndMergeActionForNodes();

  // Merges the fetched entries into Nodes: the newest entry per node over
  // all members; adds keep an existing member's entry and place, deletes
  // drop the node. Every entry gets the newest merged version, but never
  // more than `highest` (the previous watermark LastVersion after a failed
  // fetch, so that no member's older action is skipped by the next fetch;
  // just below the first action a member's bound held back) nor less than
  // LastVersion. With no entry the list stays as it is and nobody is
  // removed.
  MergeResult mergeAndDivideNodesForNetworking(const std::vector<v1::NodeCommon>& fetched,
                                               int64_t highest) const;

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

  // Leaves every other listed member (failures logged), waits until none of
  // the members that took the leave lists the local node any more (at most
  // machine.leave_merge_wait), then resets the local API server: whatever the
  // old networking pushed before it merged the leave is wiped, and it
  // pushes nothing after. Fails with "NetWorking init failed, clear local
  // node=<ip> resources from database failed. <cause>".
  Outcome createNewNetworking(const std::vector<v1::NodeCommon>& nodes) const;
  // Reads the lists of `members` until none of those that answer names the
  // local node, at most machine.leave_merge_wait; false when time ran out.
  bool WaitForLeaveMerged(const std::vector<std::string>& members) const;

  // Asks every other listed member to take the local node in and deletes
  // the refusing ones from the own list; when nobody accepts, restarts as
  // the first node. A node new to the list writes the accepting members as
  // its list (the leader's push adds it); a listed node (a restart of its
  // daemon) writes RestartOrder, so that it names the leader the others
  // name.
  Outcome joinExistNetworking(const std::vector<v1::NodeCommon>& nodes) const;
  // The own list of a restarted daemon: `nodes` in their order less the
  // `refusing` members, the local entry in its place; where that puts the
  // local node first, a peer that leads the networking (PeerClaimingLead)
  // is moved first.
  std::vector<v1::NodeCommon> RestartOrder(const std::vector<v1::NodeCommon>& nodes,
                                           const std::set<std::string>& refusing) const;

  // Fails with "local node not first restart, remote ip=<ip> apiserver is
  // healthy, ..." when another member's API server answers its heartbeat;
  // otherwise writes the local group first, then the silent members.
  Outcome checkAndRunFirstNode(const std::vector<v1::NodeCommon>& nodes) const;

  // A token store for one registration or cycle, seeded with adminToken.
  std::shared_ptr<clientset::PeerTokenStore> NewPeerTokens() const;
  // The removed member `removed`, reset unless its own list names no other
  // node of this networking any more or the local table never listed it.
  // Fails when its list cannot be read, its token cannot be had, or the
  // reset fails.
  Outcome ResetRemovedNode(const v1::NodeCommon& removed) const;
  // The local node as the join and leave bodies carry it.
  v1::Node LocalNode() const;
  // The administrator token of the peer at `ip` (from peerTokens; the
  // local token when there is no store). Fails with "get admin tokens
  // failed, <cause>".
  Result<std::string> PeerToken(const std::string& ip) const;
  // Sends the local node's join (nodes/add) or leave (nodes/delete) to the
  // peer at `ip`, with the peer's own token and the controller's name.
  Outcome SendToPeer(const std::string& ip, bool join) const;
  // Notes a damaged action of the member at `ip` in reportedDamage and,
  // when `print`, logs it; false (and nothing logged) when it was noted
  // already.
  bool ReportDamage(const std::string& ip, const ActionRecord& action, const std::string& why,
                    bool print);
  // The leader the API server at `ip` names (asked without a token): ""
  // when it names none, nothing when it cannot be asked.
  std::optional<std::string> LeaderNamedBy(const std::string& ip) const;
  // Another "server" member of `among` (not stored "Failed", not
  // `known_silent`) whose own API server names it as the leader and lists
  // the local node, and whose four programs answer; empty when there is
  // none. Asked of Nodes before a node that did not lead in its previous
  // cycle takes the place, at most kMaxLeaderDeferrals cycles in a row, and
  // by a restarted daemon's registration, which has the peers' tokens at
  // hand and asks each for its leader with its own (`with_tokens`).
  std::string PeerClaimingLead(const std::vector<v1::NodeCommon>& among,
                               const std::string& known_silent, bool with_tokens = false) const;
};

using Option = std::function<void(NetworkingNode&)>;

// Sets how many of the leader's newest actions a push carries.
Option WithSyncActionNums(int count);
// Replaces what the record takes from its own machine (tests).
Option WithMachineStandIns(MachineStandIns machine);

// A new record for the node, addressed at ip on the API port, reaching
// API servers and heartbeats through `remote` (the program's
// peers::NewRemote, whose probes run on `executor`) and running every
// fan-out on `executor` (not null, the program's one pool), with every
// option applied in order; syncActionsNums is 0 unless an option sets it.
std::unique_ptr<NetworkingNode> NewNetworkingNode(std::string ip, std::string node_type,
                                                  std::shared_ptr<executor::Executor> executor,
                                                  peers::Remote remote,
                                                  const std::vector<Option>& options = {});

}  // namespace quellith::networking
