#include "pkg/scheduler/framework/helper/remote_access.h"

#include "pkg/clientset/peer_tokens.h"

namespace quellith::scheduler::helper {

Result<std::reference_wrapper<const std::string>> AdminTokenFor(
    const framework::RemoteAccess& remote, const std::string& ip) {
  if (remote.tokens == nullptr || remote.servers == nullptr) {
    return std::unexpected(std::string("no administrator tokens in this cycle"));
  }
  const auto& token = remote.tokens->TokenFor(ip);
  if (!token) return ErrorOf(token);
  if (token->empty()) return std::unexpected(std::string("the server gave an empty token"));
  return std::cref(*token);
}

}  // namespace quellith::scheduler::helper
