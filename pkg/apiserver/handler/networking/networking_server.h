// The networking service over this node's tables and the API servers of the
// nodes a request names.
#pragma once

#include <memory>
#include <string>

#include "pkg/apiserver/handler/networking/service.h"
#include "pkg/apiserver/healthz/healthz.h"
#include "util/common/node_env.h"
#include "util/db/kept.h"
#include "util/result/result.h"

namespace quellith::networkingapi {

// Where this node and its peers are found. The defaults are the production
// places; tests point them at stubs.
struct PeerSettings {
  // The node env file that names this node's IP and node type.
  std::string env_file = std::string(util::kNodeEnvFilePath);
  // The API port of every peer; 0 is the process's API port
  // (v1::APIServerPort()).
  int api_port = 0;
  // The heartbeat ports of the health probes.
  healthz::HeartbeatPorts heartbeat;
  // The program's executor the fan-outs to the peers run on; without one
  // they run one after another on the calling thread. Must outlive the
  // service.
  executor::Executor* executor = nullptr;
};

class NetworkingApiServer final : public NetworkingAPIInterface {
 public:
  NetworkingApiServer() = default;
  explicit NetworkingApiServer(PeerSettings settings) : settings_(std::move(settings)) {}

  // Joins the posted nodes, reduced by IP (more than kMaxPostedNodes fail
  // before any request): confirms each node's type on its own API server
  // ("check node's type failed, %s"), drops those that are members already
  // (none left: kAlreadyMembers), probes the rest's API servers ("nodes=[%s] apiserver not
  // healthz."), then either stores an add action here, when this node knows
  // a ready leader, or forwards the nodes and this node to a node of the
  // networking they belong to. Only the administrator may have a join
  // forwarded; the forward carries the target's administrator token. The
  // join never forwards to this node itself.
  Result<JoinDone> AddAction(const std::vector<v1::Node>& nodes, std::optional<std::string> user,
                             bool caller_is_admin) const override;
  // "all" empties the twelve tables, "nodes" the member table, "actions" the
  // action table; any other word fails with "Unknown resource type." and
  // clears nothing.
  Outcome Clear(std::string_view resource) const override;
  // Removes the posted nodes, reduced by IP (an empty list changes nothing;
  // more than kMaxPostedNodes fail before any request): confirms each
  // node's type, requires every node to be a member, then stores a delete
  // action when a server remains; otherwise disbands the networking by
  // resetting every member (this node included) with that member's
  // administrator token, each failure only logged.
  Outcome DeleteAction(const std::vector<v1::Node>& nodes,
                       std::optional<std::string> user) const override;
  // The action rows the conditions select ("get action data from database
  // failed, %s").
  Result<std::vector<database::DBNetworkingAction>> GetAction(
      const db::Conditions& conditions) const override;
  // The stored leader row (a ready server at relative order 0); the
  // table's not-found error when there is none.
  Result<database::DBNetworkingNode> GetLeader() const override;
  // The networking view: the server at relative order 0 as the leader, its
  // state taken from a live probe of its four daemons, every other ordered
  // member listed as stored; total = listed members + 1.
  Result<std::optional<v1::Networking>> GetNetworkingDetail() const override;
  // The member rows the conditions select ("structured-data" is the
  // route's and selects nothing).
  Result<std::vector<database::DBNetworkingNode>> GetNodes(
      const db::Conditions& conditions) const override;
  Result<ValidNodeNums> GetValidNodeNums() const override;
  // Makes this node a fresh one-node networking: every table emptied, a new
  // signing secret, the user "admin" with the initial administrator
  // password and a never-expiring token, and this node's member row.
  Outcome Reset() const override;
  // Applies a member list pushed by the networking daemon: the actions
  // first, then the members (written in list order with relative orders 0,
  // 1, 2, ...; stored members the list no longer holds removed).
  Outcome Sync(const std::optional<NetworkingSyncInfo>& info) const override;

 private:
  int ApiPort() const;

  PeerSettings settings_;
  // What GetValidNodeNums and GetLeader found, kept while the members'
  // store is unchanged.
  std::shared_ptr<db::Kept<ValidNodeNums>> valid_nums_ = std::make_shared<db::Kept<ValidNodeNums>>();
  std::shared_ptr<db::Kept<database::DBNetworkingNode>> leader_ =
      std::make_shared<db::Kept<database::DBNetworkingNode>>();
};

}  // namespace quellith::networkingapi
