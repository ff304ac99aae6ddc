// The route handlers of the server and end-side roles: each route's work
// runs under the request's deadline, and its reply carries the work's code
// (-3 when the deadline came first, else the work's code, else -5).
#pragma once

#include <memory>

#include "cmd/apiserver/app/router/common/context.h"
#include "cmd/apiserver/app/router/roles/code_limit.h"
#include "pkg/externalapiserver/server-endside/server_endside.h"
#include "pkg/externalapiserver/server-manager/server_manager.h"

namespace quellith::serverendsideapi {

using router::common::RequestContext;

// The services one node's role handlers work with, owned together: a work
// that outlives its request's deadline keeps them alive.
struct Roles;

class ServerRouterHandler final {
 public:
  ServerRouterHandler(std::shared_ptr<const Roles> roles, std::shared_ptr<WrongCodeLimit> limit);
  void GetVerificationCode(RequestContext& context) const;
  void ListEndSideNodesHandler(RequestContext& context) const;
  void ManageServerServiceHandler(RequestContext& context) const;
  void SetVerificationCode(RequestContext& context) const;

 private:
  std::shared_ptr<const Roles> roles_;
  std::shared_ptr<WrongCodeLimit> limit_;
};

class EndSideRouterHandler final {
 public:
  explicit EndSideRouterHandler(std::shared_ptr<const Roles> roles);
  void ConnectNetworkingHandler(RequestContext& context) const;
  void ListServerNodesHandler(RequestContext& context) const;
  void ManageEndSideServiceHandler(RequestContext& context) const;

 private:
  std::shared_ptr<const Roles> roles_;
};

struct RoleSettings {
  serverendside::Settings roles;
  // systemctl and the peers of the share service's leave.
  servermanager::ServiceSettings services;
};

struct RoleHandlers {
  std::shared_ptr<const ServerRouterHandler> server;
  std::shared_ptr<const EndSideRouterHandler> end_side;
};

// Both handler objects over one set of services; `limit` is the
// verification-code route's wrong-code limit. Never fails.
RoleHandlers NewRoleHandlers(RoleSettings settings, std::shared_ptr<WrongCodeLimit> limit);

}  // namespace quellith::serverendsideapi
