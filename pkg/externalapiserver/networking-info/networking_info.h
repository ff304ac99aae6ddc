// Forming and showing a networking from the desktop of one node: create a
// networking with other lone nodes, each of which consents on its own
// desktop; join this lone node to a networking through one of its members,
// which consents; remove a node; and the summary and member list of a
// networking. Every result is a JSON text or a message.
//
// Stateless: the member table, the networking service and the other nodes'
// API servers hold the state. Another node's member list is read through
// its open member-list route without a token; an administrator token (which
// costs the administrator password) is fetched only from this node, from a
// member of this node's networking, or from the member a join goes through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/api/v1/types.h"
#include "pkg/database/networking_nodes/networking_nodes.h"
#include "pkg/externalapiserver/networking-info/peers.h"
#include "pkg/externalapiserver/networking-info/records.h"
#include "pkg/externalapiserver/send-notice/send_notice.h"
#include "pkg/externalapiserver/server-manager/systemd.h"
#include "util/common/node_env.h"
#include "util/db/conditions.h"
#include "util/result/result.h"

namespace quellith::networkingapi {
class NetworkingAPIInterface;
}

namespace quellith::executor {
class Executor;
}

namespace quellith::networkinginfo {

// At most this many IPs in one create request.
inline constexpr size_t kMaxCreateNodes = 256;

struct Settings {
  PeerSettings peers;
  // The consent notices (ConnectNode).
  sendnotice::Settings notice;
  // The restart of the inference server after a removal.
  servermanager::SystemdCommands systemd;
  // The node env file that names this node's type.
  std::string env_file = std::string(util::kNodeEnvFilePath);
  // Every address of this node; empty: localnodeip::NodeAddresses.
  std::function<Result<std::vector<std::string>>()> node_addresses;
  // The program's executor: the checks of the listed nodes fan out on it
  // and the inference server's restart runs on it after the answer (one
  // after another, at once, on the calling thread when there is none).
  executor::Executor* executor = nullptr;
};

// What the lone-node test learnt of a node.
struct AloneCheck {
  bool alone = false;
  std::string node_type;  // the type of the node's one member row when alone
};

// Whether the node at `ip` is lone: its member list, read through its open
// member-list route without a token, holds exactly one row. No row fails
// with "get nodes info from database failed."; the read's failure is
// returned unchanged.
Result<AloneCheck> isAloneNode(std::string_view ip, const Settings& settings);

// Creates a networking of this lone node (`local_ip`) and the listed nodes
// that agree: each listed node, checked once, must be a valid IP, lone, a
// server, and its user must consent (ConnectNode with `timeout_ms`).
// Addresses of this node are left out. The agreed nodes join as servers
// through `networking` (nothing is posted when none agreed). Result: the
// JSON of the CreateResult, even when every node failed. Fails with "create
// networking takes at most 256 IPs, got <n>." (before anything is sent),
// the local test's failure, "local ip=<ip> already join a networking." or
// the join's failure.
Result<std::string> CreateNetworkingWithNodes(
    const networkingapi::NetworkingAPIInterface& networking, std::string_view local_ip,
    const std::vector<std::string>& ips, std::int32_t timeout_ms, const Settings& settings);

// The consent checks of the listed IPs, one task each, every IP once; the
// agreed nodes as (IP, "server").
struct CheckOutcome {
  CreateResult result;
  std::vector<v1::Node> agreed;
};
CheckOutcome checkAndValidate(std::string_view local_ip, const std::vector<std::string>& ips,
                              std::int32_t timeout_ms, const Settings& settings);

// Joins this lone server node (`local_ip`) to the networking of the member
// `member_ip`, after the member's user consented: posts (local IP,
// "server") to the member's nodes/add route with the member's administrator
// token, from the local IP. Fails, in this order, with ValidationIP's text,
// "this node is a <type> node, only a server joins a networking here, an
// end-side node connects through the end-side routes." (NODE_TYPE not
// "server"), "leader-ip=<ip> is an address of this node, please name a node
// of the networking to join.", the local lone test's failure or "local
// ip=<ip> already join a networking.", "connect leader=<ip> failed,
// <cause>", "get admin tokens failed, <cause>", or the post's failure.
Outcome JoinNodeToNetworking(std::string_view local_ip, std::string_view member_ip,
                             std::int32_t timeout_ms, const Settings& settings);

// Removes the node `ip` (its type as its own member row says) through
// `networking`; with `restart_triton` the inference server is restarted in
// a detached task whose failure is only logged. Fails with ValidationIP's
// text or the removal's failure.
Outcome RmoveNodeFromNetworking(const networkingapi::NetworkingAPIInterface& networking,
                                std::string_view ip, bool restart_triton, const Settings& settings);

// The summary of the networking of `ip`, read from that node's API server
// with its administrator token. `ip` must be this node (`local_ip` or an
// address of it) or a node of this node's member table, else "node-ip=<ip>
// is not a node of this node's networking, its summary cannot be asked
// for." before anything is sent. Fails further with ValidationIP's text,
// the token's or the listing's failure, or "node info is nil.".
Result<std::string> GetNetworkingInfo(std::string_view ip, std::string_view local_ip,
                                      const Settings& settings);

// The local member table's rows for the conditions as the JSON list of
// UINetworkingNode, the local node first. Fails with "get nodes from
// database failed, <cause>" or "nodes is nil.".
Result<std::string> GetNetworkingNodes(std::string_view local_ip, const db::Conditions& conditions);

// Node count, device type -> distinct factories (first met first), and the
// distinct model names of the records.
NetworkingInfo calNetworkingInfo(const std::vector<v1::NodeResource>& nodes);

// The rows as the user interface lists them, rows of `local_ip` first, each
// group in table order.
std::vector<UINetworkingNode> convetNetworkingNodes(
    std::string_view local_ip, const std::vector<database::DBNetworkingNode>& rows);

}  // namespace quellith::networkinginfo
