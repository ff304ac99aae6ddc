// The resource action routes. A create takes a batch of label and taint
// changes: node actions are checked and stored on the API server of the node
// they change (posted to it when it is another member), job actions on the
// networking's leader. The listing, sync and clear act on this server only;
// a node's agent lists its unapplied actions and marks them applied through
// sync.
//
// Every failure is logged and answered with the failure envelope.
#pragma once

#include "cmd/apiserver/app/router/common/context.h"

namespace quellith::router::actions {

using common::RequestContext;

void ClearActionHandler(RequestContext& context);
// Refuses the whole batch, storing and posting nothing, when an action
// has a kind other than node or job or a node action fails its checks on
// this server. Groups handled before a later failure stay stored or
// posted. A batch that another server forwarded here is never posted on.
void CreateActionHandler(RequestContext& context);
void GetActionHandler(RequestContext& context);
void SyncActionHandler(RequestContext& context);

}  // namespace quellith::router::actions
