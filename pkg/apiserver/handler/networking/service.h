// The networking service of the API server: the member list of this node's
// networking, the join and leave actions it records, the member list the
// networking daemon pushes (sync), the leader, the clear of the node's data
// and the reset to a fresh one-node networking.
//
// The service is stateless: its state is the member table (networking_nodes)
// and the action table (networking_actions), so any number of request
// threads may use one instance at once. Every operation gives a result (a
// message or a JSON text) or the error text; on error there is no result.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/api/v1/types.h"
#include "pkg/database/networking_actions/networking_actions.h"
#include "pkg/database/networking_nodes/networking_nodes.h"
#include "util/db/conditions.h"
#include "util/result/result.h"

namespace quellith::networkingapi {

// The body of a sync: the full member list in relative order (the list
// index is the member's relative order), the members to remove and the
// newest membership actions the sender knows. The JSON keys are the field
// names.
struct NetworkingSyncInfo {
  using Self = NetworkingSyncInfo;
  std::vector<v1::NodeCommon> UpdateNodes;
  std::vector<v1::NodeCommon> DeleteNodes;
  std::vector<database::DBNetworkingAction> SyncActions;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(UpdateNodes, "UpdateNodes").Always(),
                      QL_FIELD(DeleteNodes, "DeleteNodes").Always(),
                      QL_FIELD(SyncActions, "SyncActions").Always()};
  }
  friend bool operator==(const NetworkingSyncInfo&, const NetworkingSyncInfo&) = default;
};

// {"numbers": row count, "list": rows} of the member and action listings.
using NodesAPIResponse = v1::ListResponse<database::DBNetworkingNode>;
using ActionsAPIResponse = v1::ListResponse<database::DBNetworkingAction>;

// Members and servers in state "Running" or "Ready".
struct ValidNodeNums {
  int members = 0;
  int servers = 0;
};

// At most this many distinct nodes are taken in one join or leave request:
// each costs requests to that node and a worker of the fan-outs.
inline constexpr size_t kMaxPostedNodes = 256;

// The key that matches a member against the member table: node type, "/"
// and IP, e.g. "server/10.0.0.5".
std::string MemberKey(std::string_view node_type, std::string_view ip);

// The list with each IP kept once, at its first occurrence and with that
// occurrence's node type.
std::vector<v1::Node> ReduceByIP(const std::vector<v1::Node>& nodes);

// The membership leader of member rows in table order: rows at relative
// order 0 are considered, the walk stops at the first such row that is not a
// "server", and a "server" row in state "Ready" is the leader (the last one
// walked wins). "" when there is none.
std::string MembershipLeader(const std::vector<database::DBNetworkingNode>& rows);

// What a join did: stored or forwarded the join, or found every node a
// member already.
enum class JoinDone { kJoined, kAlreadyMembers };

class NetworkingAPIInterface {
 public:
  virtual ~NetworkingAPIInterface() = default;
  // Joins the nodes. `caller_is_admin` tells whether the caller proved to
  // be the administrator; only such a caller may have the join forwarded to
  // a node of another networking.
  virtual Result<JoinDone> AddAction(const std::vector<v1::Node>& nodes,
                                     std::optional<std::string> user,
                                     bool caller_is_admin) const = 0;
  // "all", "nodes" or "actions".
  virtual Outcome Clear(std::string_view resource) const = 0;
  virtual Outcome DeleteAction(const std::vector<v1::Node>& nodes,
                               std::optional<std::string> user) const = 0;
  virtual Result<std::vector<database::DBNetworkingAction>> GetAction(
      const db::Conditions& conditions) const = 0;
  virtual Result<database::DBNetworkingNode> GetLeader() const = 0;
  // No view (nullopt) when the member table is empty.
  virtual Result<std::optional<v1::Networking>> GetNetworkingDetail() const = 0;
  virtual Result<std::vector<database::DBNetworkingNode>> GetNodes(
      const db::Conditions& conditions) const = 0;
  virtual Result<ValidNodeNums> GetValidNodeNums() const = 0;
  virtual Outcome Reset() const = 0;
  // A missing body (nullopt) fails.
  virtual Outcome Sync(const std::optional<NetworkingSyncInfo>& info) const = 0;
};

}  // namespace quellith::networkingapi
