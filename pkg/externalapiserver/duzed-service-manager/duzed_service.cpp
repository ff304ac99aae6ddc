#include "pkg/externalapiserver/duzed-service-manager/duzed_service.h"

#include <fmt/format.h>

#include "pkg/apiserver/handler/networking/service.h"
#include "pkg/externalapiserver/server-manager/server_manager.h"
#include "util/log/log.h"

namespace quellith::duzedservice {
namespace {

std::unexpected<Error> Fail(std::string message, ErrorKind kind = ErrorKind::kFailed) {
  return Failure(kind, std::move(message));
}

}  // namespace

DuzedServiceManager::DuzedServiceManager(const servermanager::ServerManager& services,
                                         const networkingapi::NetworkingAPIInterface& networking,
                                         Settings settings)
    : services_(services), networking_(networking), settings_(std::move(settings)) {}

Result<std::string> DuzedServiceManager::ManageDuzedService(
    std::string_view action, std::string_view net_type, std::string_view node_type) const {
  Outcome done;
  if (action == "open") {
    done = openServices(net_type, node_type);
  } else if (action == "close") {
    done = closeServices();
  } else if (action == "reset") {
    done = resetServices(net_type, node_type);
  } else {
    return Fail("input params action error, action must in (open or close).");
  }
  if (!done) return std::unexpected(std::move(done.error()));
  std::string message = fmt::format("Duzed quellith {} all service success.", action);
  log::Info("{}", message);
  return message;
}

Outcome DuzedServiceManager::openServices(
    std::string_view net_type, std::string_view node_type) const {
  auto closed = servermanager::IsCloseServices(services_.Systemd());
  if (!closed) return Fail(std::move(closed.error()));
  if (*closed) return autoSyncIpAndRestartServices(net_type, node_type);
  log::Info("All services already opened, not need open again, local node-type is {}.", node_type);
  return {};
}

void DuzedServiceManager::exitNetworking() const {
  auto fail = [](const std::string& cause) {
    log::Error("Closing share-quellith services, local node exit networking failed, {}", cause);
  };
  auto ip = util::GetIPFromLocalConfig(settings_.env_file);
  if (!ip) return fail(ip.error());
  auto node_type = util::GetNodeTypeFromLocalConfig(settings_.env_file);
  if (!node_type) return fail(node_type.error());
  // Through the leader, as a reset leaves: an action stored only in this
  // node's own table would be cleared with the rest of its data below.
  auto left = services_.LeaveThroughLeader(*ip, *node_type, servermanager::kUiUserApi);
  if (!left) return fail(left.error());
  log::Info("Local node={} exit networking success.", *ip);
}

Outcome DuzedServiceManager::closeServices() const {
  exitNetworking();
  if (auto closed = services_.ManageServer("", "close"); !closed) return Fail(closed.error());
  if (auto cleared = networking_.Clear("all"); !cleared) return Fail(cleared.error());
  return {};
}

Outcome DuzedServiceManager::resetServices(
    std::string_view net_type, std::string_view node_type) const {
  auto closed = servermanager::IsCloseServices(services_.Systemd());
  if (!closed) return Fail(std::move(closed.error()));
  if (*closed) return Fail("all services not open, please open services first.");
  auto ip = util::GetIPFromLocalConfig(settings_.env_file);
  if (!ip) return Fail(std::move(ip.error()));
  if (auto left = services_.ExitNetworkingAndClearData(*ip); !left) return Fail(left.error());
  return autoSyncIpAndRestartServices(net_type, node_type);
}

Result<std::string> DuzedServiceManager::getLocalVaildIp(std::string_view net_type) const {
  auto interfaces = settings_.net_ips
                        ? settings_.net_ips()
                        : localnodeip::GetLocalWireLessAndWiredNetIpsInfo(settings_.env_file);
  if (!interfaces) return ErrorOf(interfaces);
  return ChooseAddress(net_type, *interfaces);
}

Outcome DuzedServiceManager::autoSyncIpAndRestartServices(
    std::string_view net_type, std::string_view node_type) const {
  auto ip = getLocalVaildIp(net_type);
  if (!ip) return Fail(std::move(ip.error()), ErrorKind::kNoAddress);
  if (ip->empty()) {
    return Fail("auto get local ip failed, please open wireless or wired net.",
                ErrorKind::kNoAddress);
  }
  if (auto written = util::SetIpToLocalConfig(*ip, settings_.env_file); !written) {
    return Fail(std::move(written.error()));
  }
  if (!node_type.empty()) {
    if (auto written = util::SetNodeTypeToLocalConfig(node_type, settings_.env_file); !written) {
      return Fail(std::move(written.error()));
    }
  }
  if (auto restarted = services_.ManageServer(*ip, "restart"); !restarted) {
    return Fail(restarted.error());
  }
  return {};
}

}  // namespace quellith::duzedservice
