#include "pkg/externalapiserver/duzed-service-manager/duzed_service.h"

#include "util/log/log.h"
#include "util/result/result.h"

namespace quellith::duzedservice {

Result<std::string> getIpFromNetNodes(const std::vector<localnodeip::LocalNodeIp>& interfaces) {
  for (const auto& node : interfaces) {
    if (node.Status == localnodeip::kStatusRunning && !node.IPv4.empty()) return node.IPv4;
  }
  return std::unexpected(std::string("all net ip not available."));
}

Result<std::string> ChooseAddress(std::string_view net_type,
                                  const localnodeip::NetIps& interfaces) {
  if (net_type == "wireless") {
    if (interfaces.wireless.empty())
      return std::unexpected(std::string("not found wireless net ip."));
    auto ip = getIpFromNetNodes(interfaces.wireless);
    if (ip) log::Info("Local auto select wireless net ip={} success.", *ip);
    return ip;
  }
  if (net_type == "wired") {
    if (interfaces.wired.empty()) return std::unexpected(std::string("not found wired net ip."));
    auto ip = getIpFromNetNodes(interfaces.wired);
    if (ip) log::Info("Local auto select wired net ip={} success.", *ip);
    return ip;
  }
  if (net_type == "random" || net_type.empty()) {
    // No chance involved: a running wired interface is preferred.
    std::vector<localnodeip::LocalNodeIp> candidates = interfaces.wired;
    candidates.insert(candidates.end(), interfaces.wireless.begin(), interfaces.wireless.end());
    auto ip = getIpFromNetNodes(candidates);
    if (ip) log::Info("Local auto(random) select ip={} from wirelsee or wired net success.", *ip);
    return ip;
  }
  return std::unexpected(
      std::string("input params net-type error, net-type must in (wireless、wired or random)."));
}

}  // namespace quellith::duzedservice
