// The handlers of the networking routes: the member list, the leader, the
// membership actions, sync, clear and reset of this node's networking, and
// joins and leaves of whole address runs. Each parses its request, calls
// the networking service once and answers with the reply envelope; a parse
// failure answers before the service is called. Failures answer code -1 with
// the route's text ("NetWorking add nodes failed, error <cause>", ...).
//
// The open member reads (GET "/nodes", "/leader" and the group path) never
// show a member's verification code: the field is written empty.
#pragma once

#include <memory>

#include "cmd/apiserver/app/router/route_handlers.h"

namespace quellith::router::networking {

// The stateless handler object of the networking group.
std::shared_ptr<const NetworkingRouterInterface> NewNetworkingRouterHandler();

}  // namespace quellith::router::networking
