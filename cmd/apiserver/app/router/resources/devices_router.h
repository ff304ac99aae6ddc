// The routes of the sub-group "devices": list, delete, sync and clear of the
// device rows.
#pragma once

#include "cmd/apiserver/app/router/route_handlers.h"

namespace quellith::resourceroutes {

class DevicesRouterHandler final : public router::DevicesRouterInterface {
 public:
  // Empties this server's device table.
  void ClearDevicesTableHandler(router::RequestContext& context) const override;
  // Deletes by "ip" and "uuid" (and "force-delete") on this server; every
  // key and IP is checked before anything is deleted.
  void DeleteDevicesHandler(router::RequestContext& context) const override;
  // Lists devices, from the leader unless "sync=true" or this is the leader.
  void GetDevicesHandler(router::RequestContext& context) const override;
  // Writes posted device rows on this server once every row has a valid IP.
  void SyncDevicesHandler(router::RequestContext& context) const override;
};

}  // namespace quellith::resourceroutes
