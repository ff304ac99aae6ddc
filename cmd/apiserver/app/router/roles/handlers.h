// The route handlers of the server and end-side roles: each route's work
// runs under the request's deadline, and its reply carries the work's code
// (-3 when the deadline came first, else the work's code, else -5).
#pragma once

#include <memory>

#include "cmd/apiserver/app/router/roles/code_limit.h"
#include "cmd/apiserver/app/router/route_handlers.h"
#include "pkg/externalapiserver/server-endside/server_endside.h"
#include "pkg/externalapiserver/server-manager/server_manager.h"

namespace quellith::serverendsideapi {

// The services one node's role handlers work with, owned together: a work
// that outlives its request's deadline keeps them alive.
struct Roles;

class ServerRouterHandler final : public router::ServerRouterInterface {
 public:
  ServerRouterHandler(std::shared_ptr<const Roles> roles, std::shared_ptr<WrongCodeLimit> limit);
  void GetVerificationCode(router::RequestContext& context) const override;
  void ListEndSideNodesHandler(router::RequestContext& context) const override;
  void ManageServerServiceHandler(router::RequestContext& context) const override;
  void SetVerificationCode(router::RequestContext& context) const override;

 private:
  std::shared_ptr<const Roles> roles_;
  std::shared_ptr<WrongCodeLimit> limit_;
};

class EndSideRouterHandler final : public router::EndSideRouterInterface {
 public:
  explicit EndSideRouterHandler(std::shared_ptr<const Roles> roles);
  void ConnectNetworkingHandler(router::RequestContext& context) const override;
  void ListServerNodesHandler(router::RequestContext& context) const override;
  void ManageEndSideServiceHandler(router::RequestContext& context) const override;

 private:
  std::shared_ptr<const Roles> roles_;
};

struct RoleSettings {
  serverendside::Settings roles;
  // systemctl and the peers of the share service's leave.
  servermanager::ServiceSettings services;
};

struct RoleHandlers {
  std::shared_ptr<const router::ServerRouterInterface> server;
  std::shared_ptr<const router::EndSideRouterInterface> end_side;
};

// Both handler objects over one set of services; `limit` is the
// verification-code route's wrong-code limit. Never fails.
RoleHandlers NewRoleHandlers(RoleSettings settings, std::shared_ptr<WrongCodeLimit> limit);

}  // namespace quellith::serverendsideapi
