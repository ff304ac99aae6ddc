// Which local account a request comes from. A caller on loopback or at one
// of the node's own addresses runs on this machine, but any account can
// make such a socket; the kernel's socket tables name the account that
// owns it.
#pragma once

#include "cmd/apiserver/app/router/common/context.h"
#include "util/result/result.h"

namespace quellith::router::common {

// Admits a caller whose socket the kernel lists as owned by root or by the
// desktop user (the owner of the session bus the identity names). The
// caller's place is not examined: only a caller on this node has a socket
// in this node's tables. Refusals (kDenied):
//   "the caller's socket <peer> belongs to <account>, only root or the
//   desktop user of this node may use this api."
//   "<the table lookup's failure>, only root or the desktop user of this
//   node may use this api."
Outcome CheckLocalAccount(const RequestContext& context);

}  // namespace quellith::router::common
