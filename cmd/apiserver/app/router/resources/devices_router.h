// The routes of the sub-group "devices": list, delete, sync and clear of the
// device rows.
#pragma once

#include "cmd/apiserver/app/router/common/context.h"

namespace quellith::resourceroutes {

using router::common::RequestContext;

// Empties this server's device table.
void ClearDevicesTableHandler(RequestContext& context);
// Deletes by "ip" and "uuid" (and "force-delete") on this server; every
// key and IP is checked before anything is deleted.
void DeleteDevicesHandler(RequestContext& context);
// Lists devices, from the leader unless "sync=true" or this is the leader.
void GetDevicesHandler(RequestContext& context);
// Writes posted device rows on this server once every row has a valid IP.
void SyncDevicesHandler(RequestContext& context);

}  // namespace quellith::resourceroutes
