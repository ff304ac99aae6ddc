#include <fmt/format.h>

#include "cmd/apiserver/app/router/interceptor/interceptor.h"
#include "pkg/externalapiserver/local-node-ip/local_caller.h"

namespace quellith::router::interceptor {

void LocalOnly(RequestContext& context) {
  const std::string& peer = context.request().peer_ip;
  if (localnodeip::IsCallerOnThisNode(peer)) return;
  context.AbortWithError(fmt::format(
      "Local interceptor: {} is not an address of this node, only the node itself may use this "
      "api.",
      peer));
}

}  // namespace quellith::router::interceptor
