#include <fmt/format.h>

#include "pkg/externalapiserver/duzed-service-manager/duzed_service.h"
#include "pkg/externalapiserver/server-endside/server_endside.h"
#include "pkg/manager/collection/draxa/draxa.h"
#include "util/log/log.h"
#include "util/result/result.h"

namespace quellith::serverendside {

Outcome ServerEndSide::checkNodeDevicesByDraxa(
    std::string_view check_device,
    std::chrono::steady_clock::time_point deadline) const {
  if (check_device == "false") return {};
  auto collected =
      settings_.collect ? settings_.collect(deadline) : draxa::DraxaCollector().Collect(deadline);
  if (!collected) {
    return std::unexpected(fmt::format("collect draxa devices failed, {}", collected.error()));
  }
  // A negative count is the library's way of saying it has none.
  if (!collected->has_value() || (*collected)->DeviceCount <= 0) {
    return Failure(ErrorKind::kNoDevices, std::string("No found draxa devices."));
  }
  if (!(*collected)->SupportDuzed) {
    return Failure(ErrorKind::kNoDevices, std::string("Draxa devices not support share quellith."));
  }
  return {};
}

Result<std::string> ServerEndSide::ManagerServices(
    std::string_view action, std::string_view net_type, std::string_view node_type,
    std::string_view check_device,
    std::chrono::steady_clock::time_point deadline) const {
  const bool opens = action == "open" || action == "reset";
  if (node_type == "server" && opens) {
    if (auto checked = checkNodeDevicesByDraxa(check_device, deadline); !checked) {
      return ErrorOf(checked);
    }
  }
  auto managed = services_.ManageDuzedService(action, net_type, node_type);
  if (!managed) return ErrorOf(managed);
  if (!opens) return std::move(*managed);
  return util::GetIPFromLocalConfig(settings_.env_file);
}

}  // namespace quellith::serverendside
