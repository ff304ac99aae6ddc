#include "cmd/apiserver/app/router/resources/devices_router.h"

#include "cmd/apiserver/app/router/resources/flows.h"
#include "pkg/api/v1/validation.h"
#include "pkg/apiserver/facade.h"
#include "pkg/database/devices/devices.h"
#include "util/result/result.h"

namespace quellith::resourceroutes {
namespace {

Outcome CheckDeviceRow(const database::DBDeviceInfo& row) {
  const std::string ip = row.IP.value_or("");
  if (auto valid = v1::ValidationIP(ip); !valid) {
    return std::unexpected(fmt::format(
        "sync create or update devices resources failed, validation params ip={} error, {}", ip,
        valid.error()));
  }
  return {};
}

}  // namespace

void ClearDevicesTableHandler(RequestContext& context) {
  ClearFlow(context, Kind::kDevices, context.api().DevicesAPI().Clear());
}

void DeleteDevicesHandler(RequestContext& context) {
  DeleteFlow(context, Kind::kDevices, [&](bool force, const resources::DeleteParams& params) {
    return context.api().DevicesAPI().Delete(force, params);
  });
}

void GetDevicesHandler(RequestContext& context) {
  ListFlow(context, Kind::kDevices, [&](bool sync, const db::Conditions& conditions) {
    return ListingReply(context.api().DevicesAPI().Get(sync, conditions));
  });
}

void SyncDevicesHandler(RequestContext& context) {
  SyncFlow<database::DBDeviceInfo>(
      context,
      {.decode = "sync create or update devices resources failed, error {}",
       .service = "sync create or update devices resources failed, error {}",
       .done = TextsOf(Kind::kDevices).synced},
      CheckDeviceRow, [&](std::vector<database::DBDeviceInfo> rows) {
        return context.api().DevicesAPI().Sync(std::move(rows));
      });
}

}  // namespace quellith::resourceroutes
