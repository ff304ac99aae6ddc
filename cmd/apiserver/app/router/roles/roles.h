// The services behind the role handlers, built once and shared by them.
#pragma once

#include "cmd/apiserver/app/router/roles/handlers.h"
#include "pkg/apiserver/handler/networking/networking_server.h"
#include "pkg/externalapiserver/duzed-service-manager/duzed_service.h"
#include "pkg/externalapiserver/server-endside/server_endside.h"
#include "pkg/externalapiserver/server-manager/server_manager.h"

namespace quellith::serverendsideapi {

struct Roles {
  explicit Roles(const RoleSettings& settings)
      : networking(networkingapi::PeerSettings{.env_file = settings.roles.env_file,
                                               .api_port = settings.roles.api_port,
                                               .heartbeat = settings.roles.heartbeat,
                                               .executor = settings.roles.executor}),
        services(settings.services, networking),
        share(services, networking,
              duzedservice::Settings{.env_file = settings.roles.env_file,
                                     .net_ips = settings.roles.net_ips}),
        work(settings.roles, networking, share) {}

  networkingapi::NetworkingApiServer networking;
  servermanager::ServerManager services;
  duzedservice::DuzedServiceManager share;
  serverendside::ServerEndSide work;
};

}  // namespace quellith::serverendsideapi
