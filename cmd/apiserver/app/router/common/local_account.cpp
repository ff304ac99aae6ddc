#include "cmd/apiserver/app/router/common/local_account.h"

#include <fmt/format.h>

#include "util/dbus-notice/notice.h"
#include "util/socket-owner/socket_owner.h"

namespace quellith::router::common {

Outcome CheckLocalAccount(const RequestContext& context) {
  constexpr std::string_view kWho = "only root or the desktop user of this node may use this api.";
  const auto& request = context.request();
  const sockowner::Endpoint caller{request.peer_ip, request.peer_port};
  auto owner = sockowner::SocketOwner(caller, {request.local_ip, request.local_port});
  if (!owner) return Failure(ErrorKind::kDenied, fmt::format("{}, {}", owner.error(), kWho));
  if (*owner == 0) return {};
  const auto desktop = dbusnotice::SessionBusOwner({.session_bus = context.identity().session_bus});
  // SessionBusOwner tells why there is none; the API server says it at
  // start, so a refused caller is told only whom the route admits.
  if (desktop && *desktop == *owner) return {};
  return Failure(ErrorKind::kDenied, fmt::format("the caller's socket {} belongs to {}, {}",
                                                 sockowner::EndpointText(caller),
                                                 sockowner::AccountText(*owner), kWho));
}

}  // namespace quellith::router::common
