// The handlers of the alert e-mail routes. Reads and writes go to the
// networking leader unless this server is the leader (or the only usable
// member, or the caller asks for the local copy); sync and clear always act
// here. Every route needs a valid token; the mail credential is shown to
// the administrator only.
#pragma once

#include "cmd/apiserver/app/router/common/context.h"

namespace quellith::router::alert {

using common::RequestContext;

void ClearHandler(RequestContext& context);
void CreateOrUpdateHandler(RequestContext& context);
void DeleteHandler(RequestContext& context);
void GetHandler(RequestContext& context);
// Changes one field of the stored settings. On a member that forwards,
// the request itself goes to the leader's modify-fields route, where the
// change is applied to the leader's own settings; a member's copy may be
// stale and must not overwrite newer settings.
void ModifyFieldsHandler(RequestContext& context);
void SyncHandler(RequestContext& context);

}  // namespace quellith::router::alert
