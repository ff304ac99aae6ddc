// The handlers of the account routes: users, tokens and secrets. Each turns
// the request into conditions, a form or rows, runs the account service on
// this server or, through the leader forwarding, on the leader, and answers
// with the reply envelope. The middleware proves the caller beforehand; the
// rules of who may act on whose account are checked here (access.h).
// Stateless: one object per group serves every request.
#pragma once

#include "cmd/apiserver/app/router/route_handlers.h"

namespace quellith::router::oauth {

class UserRouterHandler final : public UserRouterInterface {
 public:
  void ClearHandler(RequestContext& context) const override;
  void CreateHandler(RequestContext& context) const override;
  void DeleteHandler(RequestContext& context) const override;
  void GetHandler(RequestContext& context) const override;
  void SyncHandler(RequestContext& context) const override;
  void UpdateHandler(RequestContext& context) const override;
};

class TokenRouterHandler final : public TokenRouterInterface {
 public:
  void ClearHandler(RequestContext& context) const override;
  void CreateHandler(RequestContext& context) const override;
  void DeleteHandler(RequestContext& context) const override;
  void GetHandler(RequestContext& context) const override;
  void SyncHandler(RequestContext& context) const override;
  void UpdateHandler(RequestContext& context) const override;
  void ValidateHandler(RequestContext& context) const override;
};

class SecretRouterHandler final : public SecretRouterInterface {
 public:
  void ClearHandler(RequestContext& context) const override;
  void CreateHandler(RequestContext& context) const override;
  void DeleteHandler(RequestContext& context) const override;
  void GetHandler(RequestContext& context) const override;
  void SyncHandler(RequestContext& context) const override;
};

}  // namespace quellith::router::oauth
