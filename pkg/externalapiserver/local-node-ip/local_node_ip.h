// This node's network interfaces and its configured address: the usable
// interfaces, their split into wired and wireless ones, the host name with
// NODE_IP, and the change of NODE_IP with a restart of the services.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "pkg/api/v1/fields.h"
#include "util/common/node_env.h"

#include "pkg/externalapiserver/server-manager/systemd.h"
#include "util/result/result.h"

namespace quellith::executor {
class Executor;
}

namespace quellith::localnodeip {

// One usable interface. Every key but hardwareAddress is left out when empty.
struct LocalNodeIp {
  using Self = LocalNodeIp;
  std::string Name;
  // Lower-case hexadecimal byte pairs joined by ":"; "" without one.
  std::string HardwareAddress;
  int MTU = 0;
  std::string Status;  // "Running" when the running flag is set, else "Failed"
  std::string IPv4;
  std::string IPv4Net;  // address "/" prefix length
  std::string IPv6;
  std::string IPv6Net;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(Name, "name"), QL_FIELD(HardwareAddress, "hardwareAddress").Always(),
                      QL_FIELD(MTU, "mtu"),   QL_FIELD(Status, "status"),
                      QL_FIELD(IPv4, "ipv4"), QL_FIELD(IPv4Net, "ipv4Net"),
                      QL_FIELD(IPv6, "ipv6"), QL_FIELD(IPv6Net, "ipv6Net")};
  }
  friend bool operator==(const LocalNodeIp&, const LocalNodeIp&) = default;
};

// The host name and the configured node IP.
struct HostIP {
  using Self = HostIP;
  std::string HostName;
  std::string Ip;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(HostName, "hostname"), QL_FIELD(Ip, "ip")};
  }
  friend bool operator==(const HostIP&, const HostIP&) = default;
};

inline constexpr std::string_view kStatusRunning = "Running";
inline constexpr std::string_view kStatusFailed = "Failed";

// The interfaces that are up, not loopback, and whose names begin with none
// of "docker", "cni", "flannel", "br", "veth", "lo", "tun", in the system's
// index order: name, MTU, MAC text, status, and per family the last
// address the system lists with its prefix length (0 for a mask that is
// not a run of ones). Fails with "get local network Interfaces info
// failed, <cause>".
Result<std::vector<LocalNodeIp>> getLocalNodeAllNetIps();

struct NetIps {
  std::vector<LocalNodeIp> wireless;
  std::vector<LocalNodeIp> wired;
};

// The interfaces not "Failed", in order: names beginning with "en", "em" or
// "eth" are wired, else names beginning with "wl" are wireless, else the
// interface is wired once for every non-empty NETWORK_CARD item its name
// begins with. When NETWORK_CARD cannot be read its failure is logged and
// the lists gathered so far are the result.
NetIps SortNetIps(const std::vector<LocalNodeIp>& interfaces,
                  std::string_view env_file = util::kNodeEnvFilePath);

// SortNetIps over getLocalNodeAllNetIps; the listing's failure is returned.
Result<NetIps> GetLocalWireLessAndWiredNetIpsInfo(
    std::string_view env_file = util::kNodeEnvFilePath);

// The host name and NODE_IP; the first failure is returned.
Result<HostIP> GetLocalHostnameAndIp(std::string_view env_file = util::kNodeEnvFilePath);

// With `all`, the JSON text of the interface listing; without, that of
// GetLocalHostnameAndIp. Their failures are returned unchanged.
Result<std::string> GetLocalNodeIpInfo(bool all,
                                       std::string_view env_file = util::kNodeEnvFilePath);

// Writes `ip` as NODE_IP and restarts the services in the background
// (ManageUnits "restart": enable, then restart, the four units; the outcome
// is only logged). Only an IPv4
// address in dotted decimal is written: another text fails with the IP
// validator's "<ip> is invalid ip address.", an IPv6 address with "<ip> is
// not an IPv4 address, the node ip must be one.", and the file is left
// alone. A write failure is "modify config file failed, <cause>". Success:
// "setting node ip to share-quellith.env success.". The restart runs on
// `executor` after the answer (a full executor's refusal is logged), or at
// once on the calling thread when there is none.
Result<std::string> SetNodeIpAndRestartServices(std::string_view ip,
                                                const servermanager::SystemdCommands& systemd,
                                                std::string_view env_file = util::kNodeEnvFilePath,
                                                executor::Executor* executor = nullptr);

}  // namespace quellith::localnodeip
