// The routes of the sub-group "nodes": list, delete, sync and clear of the
// node rows.
#pragma once

#include "cmd/apiserver/app/router/route_handlers.h"

namespace quellith::resourceroutes {

class NodesRouterHandler final : public router::NodesRouterInterface {
 public:
  // Empties this server's node table.
  void ClearNodesTableHandler(router::RequestContext& context) const override;
  // Deletes by "ip" (and "force-delete") on this server; every key and IP is
  // checked before anything is deleted.
  void DeleteNodesHandler(router::RequestContext& context) const override;
  // Lists nodes, from the leader unless "sync=true" or this is the leader.
  void GetNodesHandler(router::RequestContext& context) const override;
  // Writes posted node rows on this server once every row has a valid IP
  // and a node type of "server" or "end-side".
  void SyncNodesHandler(router::RequestContext& context) const override;
};

}  // namespace quellith::resourceroutes
