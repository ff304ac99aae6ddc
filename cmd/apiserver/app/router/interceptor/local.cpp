#include <fmt/format.h>

#include "cmd/apiserver/app/router/common/local_account.h"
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

void LocalAccount(RequestContext& context) {
  LocalOnly(context);
  if (context.aborted()) return;
  if (auto admitted = common::CheckLocalAccount(context); !admitted) {
    context.AbortWithError(fmt::format("Local interceptor: {}", admitted.error()));
  }
}

}  // namespace quellith::router::interceptor
