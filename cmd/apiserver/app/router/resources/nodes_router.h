// The routes of the sub-group "nodes": list, delete, sync and clear of the
// node rows.
#pragma once

#include "cmd/apiserver/app/router/common/context.h"

namespace quellith::resourceroutes {

using router::common::RequestContext;

// Empties this server's node table.
void ClearNodesTableHandler(RequestContext& context);
// Deletes by "ip" (and "force-delete") on this server; every key and IP is
// checked before anything is deleted.
void DeleteNodesHandler(RequestContext& context);
// Lists nodes, from the leader unless "sync=true" or this is the leader.
void GetNodesHandler(RequestContext& context);
// Writes posted node rows on this server once every row has a valid IP
// and a node type of "server" or "end-side".
void SyncNodesHandler(RequestContext& context);

}  // namespace quellith::resourceroutes
