#include "pkg/manager/members.h"

#include "pkg/clientset/listing.h"
#include "util/log/log.h"

namespace quellith::manager {

Result<Members> ListMembers(const peers::Remote& remote, const std::string& ip,
                            const std::string& token) {
  auto rows = remote.servers->GetNetworkingNodes(ip, token);
  if (!rows) return ErrorOf(rows);
  auto members = clientset::DecodeRows<v1::DBNetworkingNode>(*rows);
  if (!members) log::Error("{}", members.error());
  return members;
}

}  // namespace quellith::manager
