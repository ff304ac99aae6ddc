// The handlers of the account routes: users, tokens and secrets. Each turns
// the request into conditions, a form or rows, runs the account service on
// this server or, through the leader forwarding, on the leader, and answers
// with the reply envelope. The middleware proves the caller beforehand; the
// rules of who may act on whose account are checked here (access.h).
#pragma once

#include "cmd/apiserver/app/router/common/context.h"

namespace quellith::router::oauth {

using common::RequestContext;

namespace users {
void ClearHandler(RequestContext& context);
void CreateHandler(RequestContext& context);
void DeleteHandler(RequestContext& context);
void GetHandler(RequestContext& context);
void SyncHandler(RequestContext& context);
void UpdateHandler(RequestContext& context);
}  // namespace users

namespace tokens {
void ClearHandler(RequestContext& context);
void CreateHandler(RequestContext& context);
void DeleteHandler(RequestContext& context);
void GetHandler(RequestContext& context);
void SyncHandler(RequestContext& context);
void UpdateHandler(RequestContext& context);
void ValidateHandler(RequestContext& context);
}  // namespace tokens

namespace secrets {
void ClearHandler(RequestContext& context);
void CreateHandler(RequestContext& context);
void DeleteHandler(RequestContext& context);
void GetHandler(RequestContext& context);
void SyncHandler(RequestContext& context);
}  // namespace secrets

}  // namespace quellith::router::oauth
