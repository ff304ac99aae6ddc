// The share service: open, close and reset of the node's services with the
// automatic choice of the node's address among its wired and wireless
// interfaces.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "pkg/externalapiserver/local-node-ip/local_node_ip.h"
#include "util/common/node_env.h"
#include "util/result/result.h"

namespace quellith::networkingapi {
class NetworkingAPIInterface;
}
namespace quellith::servermanager {
class ServerManager;
}

namespace quellith::duzedservice {

// The first interface that is "Running" and has an IPv4 address; fails
// with "all net ip not available.".
Result<std::string> getIpFromNetNodes(const std::vector<localnodeip::LocalNodeIp>& interfaces);

// The address for `net_type` from the wireless and wired interfaces:
// "wireless" takes the wireless ones ("not found wireless net ip." when
// there are none), "wired" the wired ones ("not found wired net ip."),
// "random" or "" the wired ones and then the wireless ones; any other text
// fails with "input params net-type error, net-type must in (wireless、wired
// or random).". The success is logged.
Result<std::string> ChooseAddress(std::string_view net_type, const localnodeip::NetIps& interfaces);

struct Settings {
  std::string env_file = std::string(util::kNodeEnvFilePath);
  // The node's wired and wireless interfaces; empty means
  // GetLocalWireLessAndWiredNetIpsInfo over env_file.
  std::function<Result<localnodeip::NetIps>()> net_ips;
};

class DuzedServiceManager {
 public:
  // Both must outlive every call.
  DuzedServiceManager(const servermanager::ServerManager& services,
                      const networkingapi::NetworkingAPIInterface& networking,
                      Settings settings = {});

  // "open": when the services are closed, choose the address, write NODE_IP
  // (and NODE_TYPE when `node_type` is not empty) and restart everything;
  // open services are left as they are and nothing is written.
  // "close": leave the networking through its leader (a failure is only
  // logged), close the three daemons, empty all tables.
  // "reset": refused on closed services ("all services not open, please
  // open services first."); else leave through the leader and clear, then
  // as "open" of closed services.
  // Any other action fails with "input params action error, action must in
  // (open or close).". Success: "Duzed quellith <action> all service
  // success.". A failed address choice is of kind kNoAddress.
  Result<std::string> ManageDuzedService(std::string_view action,
                                                              std::string_view net_type,
                                                              std::string_view node_type) const;

 private:
  Outcome openServices(std::string_view net_type,
                                                 std::string_view node_type) const;
  Outcome closeServices() const;
  Outcome resetServices(std::string_view net_type,
                                                  std::string_view node_type) const;
  Outcome autoSyncIpAndRestartServices(std::string_view net_type,
                                                                 std::string_view node_type) const;
  Result<std::string> getLocalVaildIp(std::string_view net_type) const;
  void exitNetworking() const;

  const servermanager::ServerManager& services_;
  const networkingapi::NetworkingAPIInterface& networking_;
  Settings settings_;
};

}  // namespace quellith::duzedservice
