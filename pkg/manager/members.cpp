#include "pkg/manager/members.h"

namespace quellith::manager {

Result<Members> ListMembers(const peers::Remote& remote, const std::string& ip,
                            const std::string& token) {
  return peers::ListDecoded<v1::DBNetworkingNode>(*remote.servers, ip, token,
                                                  peers::Listing::kNodes);
}

}  // namespace quellith::manager
