// The work of the server and end-side roles: switching the node's role and
// services, listing the nodes of the other role, connecting an end-side node
// to a server and disconnecting it, and the server's verification code.
//
// Stateless beyond its settings and the services it is given: the state
// acted on is the node env file, the node's tables, systemd's and the
// peers'. Any number of request threads may use one instance at once.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/api/v1/types.h"
#include "pkg/apiserver/healthz/healthz.h"
#include "pkg/externalapiserver/local-node-ip/local_node_ip.h"
#include "pkg/externalapiserver/scan-nodes/ipv4.h"
#include "util/common/node_env.h"
#include "util/result/result.h"

namespace quellith::draxa {
struct DraxaInfo;
}
namespace quellith::duzedservice {
class DuzedServiceManager;
}
namespace quellith::networkingapi {
class NetworkingAPIInterface;
}

namespace quellith::executor {
class Executor;
}

namespace quellith::serverendside {

// The user named on the membership actions of a connect and a disconnect.
inline constexpr std::string_view kEndSiderUser = "ui-endsider-api";

inline constexpr std::string_view kNetworkInterrupted = "Network connection interrupted.";
inline constexpr std::string_view kNodesNotFound = "nodes not found.";
inline constexpr std::string_view kNeedVerificationCode = "please input params verification-code.";
inline constexpr std::string_view kWrongVerificationCode = "the input verificationCode is error.";

// The end-side's list of servers; an empty list is left out.
struct ServerNodes {
  using Self = ServerNodes;
  std::vector<v1::NetworkingNode> Connected;
  std::vector<v1::NetworkingNode> Disconnect;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(Connected, "connected"), QL_FIELD(Disconnect, "disconnect")};
  }
  friend bool operator==(const ServerNodes&, const ServerNodes&) = default;
};

// The device collection, stopping at the request's deadline.
using DeviceCollection = std::function<Result<std::optional<draxa::DraxaInfo>>(
    std::chrono::steady_clock::time_point deadline)>;

// Where the node and its peers are found. The defaults are the production
// places; tests point them at stubs.
struct Settings {
  std::string env_file = std::string(util::kNodeEnvFilePath);
  // The API port of every peer; 0 is the process's API port.
  int api_port = 0;
  // The heartbeat ports of the liveness probes (the networking daemon's).
  healthz::HeartbeatPorts heartbeat;
  // The node's wired and wireless interfaces; empty means
  // GetLocalWireLessAndWiredNetIpsInfo over env_file.
  std::function<Result<localnodeip::NetIps>()> net_ips;
  // The device collection; empty means DraxaCollector::Collect.
  DeviceCollection collect;
  // The ranges the LAN scan may touch; none: the scan's defaults.
  std::optional<std::vector<scannodes::Ipv4Range>> scan_ranges;
  // Whether an address belongs to this node (loopback included); empty
  // means the addresses assigned at the moment of the call.
  std::function<bool(std::string_view)> is_this_node;
  // The first pause of the disconnect's shrink wait (doubled after each
  // further pass).
  std::chrono::milliseconds shrink_pause{100};
  // The program's executor the probes of the members fan out on (one after
  // another on the calling thread when there is none). Must outlive the
  // service.
  executor::Executor* executor = nullptr;
};

// The outcome of comparing a caller's code with the stored one.
enum class CodeCheck { kMatch, kWrong, kMissing };

// Compares in constant time for codes of equal length (the length itself
// is not hidden); a missing code is kMissing.
CodeCheck CompareVerificationCode(std::string_view stored, const std::optional<std::string>& given);

// True when the env file keeps the code exactly (util::EnvValueReadsBack):
// no line feed, carriage return, tab, backslash, "#", NUL or double quote,
// and short enough for one line.
bool StorableVerificationCode(std::string_view code);

class ServerEndSide {
 public:
  // Both services must outlive the instance.
  ServerEndSide(Settings settings, const networkingapi::NetworkingAPIInterface& networking,
                const duzedservice::DuzedServiceManager& services);

  // Role and service management: the device check for a server's open and
  // reset, then the share service's action. The data is NODE_IP read afresh
  // for "open" and "reset", the share service's text for "close". A failed
  // device check is of kind kNoDevices, a missing usable address kNoAddress.
  // The device check ends at `deadline`.
  Result<std::string> ManagerServices(std::string_view action, std::string_view net_type,
                                      std::string_view node_type, std::string_view check_device,
                                      std::chrono::steady_clock::time_point deadline =
                                          std::chrono::steady_clock::time_point::max()) const;

  // The end-side members with their liveness, as JSON text, or
  // kNodesNotFound, or kNetworkInterrupted when NODE_IP is on no usable
  // interface.
  Result<std::string> ListEndSideNodes() const;

  // The servers of this networking and those found on the LAN, as JSON text
  // of ServerNodes, or one of the two texts as above. The scan stops at
  // `deadline`.
  Result<std::string> ListServerNodes(std::chrono::steady_clock::time_point deadline =
                                          std::chrono::steady_clock::time_point::max()) const;

  // Disconnect from disconnect_ip (first) and connect to connect_ip, each
  // when given. Missing or refused parameters are of kind kInvalid, a failed
  // code check kDenied.
  Result<std::string> ConnectOrDisconnectNetworkingNodes(
      std::string_view connect_ip, const std::optional<std::string>& verification_code,
      std::string_view disconnect_ip) const;

  // Leaves the networking and stores the code. A missing, empty or
  // unstorable value is of kind kInvalid (nothing done then).
  Result<std::string> SetVerificationCode(
      const std::optional<std::string>& verification_code) const;

  // The stored code for a caller on this node; a caller from elsewhere must
  // give it (kWrongVerificationCode, of kind kDenied; kNeedVerificationCode).
  // A stored empty code is answered as it is.
  Result<std::string> GetVerificationCode(bool caller_on_this_node,
                                          const std::optional<std::string>& given) const;

  // Whether ip is the IPv4 address of one of the node's usable interfaces.
  Result<bool> IsActiveOfNetworkIp(std::string_view ip) const;

  // Whether the address belongs to this node (the settings' seam).
  bool IsThisNode(std::string_view ip) const;

 private:
  Outcome checkNodeDevicesByDraxa(std::string_view check_device,
                                  std::chrono::steady_clock::time_point deadline) const;
  struct LocalNodes {
    std::vector<v1::NetworkingNode> nodes;
    bool alone = false;
  };
  Result<LocalNodes> getLocalNetworkingNodesFromDB(std::string_view node_type,
                                                   std::string_view local_ip) const;
  Result<std::vector<v1::NetworkingNode>> getRemoteDisconnectServerNodes(
      bool alone, std::string_view local_ip, std::chrono::steady_clock::time_point deadline) const;
  Outcome addNodeToNetworking(std::string_view server_ip) const;
  Outcome deleteNodeFromNetworking(std::string_view server_ip) const;
  Outcome checkDeleteNodeForLocal() const;
  Outcome checkVerificationCode(std::string_view server_ip, std::string_view code) const;
  Result<std::string> getRemoteCodeFromConfig(std::string_view server_ip,
                                              std::string_view code) const;
  int ApiPort() const;

  Settings settings_;
  const networkingapi::NetworkingAPIInterface& networking_;
  const duzedservice::DuzedServiceManager& services_;
};

}  // namespace quellith::serverendside
