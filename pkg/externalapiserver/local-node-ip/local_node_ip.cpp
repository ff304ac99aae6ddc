#include "pkg/externalapiserver/local-node-ip/local_node_ip.h"

#include <fmt/format.h>

#include <exception>
#include <stop_token>

#include "pkg/api/v1/ipv4.h"
#include "pkg/api/v1/json_codec.h"
#include "pkg/api/v1/validation.h"
#include "pkg/externalapiserver/server-manager/server_manager.h"
#include "util/common/hostname.h"
#include "util/executor/executor.h"
#include "util/log/log.h"

QL_JSON_INSTANTIATE(quellith::localnodeip::LocalNodeIp);
QL_JSON_INSTANTIATE(std::vector<quellith::localnodeip::LocalNodeIp>);
QL_JSON_INSTANTIATE(quellith::localnodeip::HostIP);

namespace quellith::localnodeip {

Result<HostIP> GetLocalHostnameAndIp(std::string_view env_file) {
  auto host = util::GetHostName();
  if (!host) return ErrorOf(host);
  auto ip = util::GetIPFromLocalConfig(env_file);
  if (!ip) return ErrorOf(ip);
  return HostIP{.HostName = std::move(*host), .Ip = std::move(*ip)};
}

Result<std::string> GetLocalNodeIpInfo(bool all, std::string_view env_file) {
  try {
    if (all) {
      auto interfaces = getLocalNodeAllNetIps();
      if (!interfaces) return ErrorOf(interfaces);
      return v1::ToJson(*interfaces);
    }
    auto host = GetLocalHostnameAndIp(env_file);
    if (!host) return ErrorOf(host);
    return v1::ToJson(*host);
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("parse json to string failed, {}", e.what()));
  }
}

Result<std::string> SetNodeIpAndRestartServices(std::string_view ip,
                                                const servermanager::SystemdCommands& systemd,
                                                std::string_view env_file,
                                                executor::Executor* executor) {
  // NODE_IP is how the node calls itself and names itself to its peers,
  // the base of the LAN scan and a value on the daemons' command lines:
  // only a dotted-decimal IPv4 address serves all of them.
  if (auto valid = v1::ValidationIP(ip); !valid) return ErrorOf(valid);
  if (ip.find(':') != std::string_view::npos || !v1::IPv4::Parse(ip)) {
    return std::unexpected(fmt::format("{} is not an IPv4 address, the node ip must be one.", ip));
  }
  if (auto written = util::SetIpToLocalConfig(ip, env_file); !written) {
    return ErrorOf(written);
  }
  // The caller is answered at once; the outcome only reaches the log.
  auto queued = executor::SubmitOrRun(executor, [systemd](std::stop_token) {
    if (auto restarted = servermanager::ManageUnits(systemd, "restart"); !restarted) {
      log::Error("{}", restarted.error());
    }
  });
  if (!queued) log::Error("restart services failed, {}", queued.error());
  return std::string("setting node ip to share-quellith.env success.");
}

}  // namespace quellith::localnodeip
