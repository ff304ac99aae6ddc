#include "pkg/manager/backend.h"

#include "pkg/api/v1/port.h"
#include "pkg/apiserver/healthz/admin_token.h"

namespace quellith::manager {

Backend ProductionBackend(std::string admin_password) {
  Backend backend;
  backend.admin_token = [password = std::move(admin_password)](const std::string& ip) {
    return healthz::GetAdminOauthToken(ip, password, v1::APIServerPort());
  };
  backend.members = [](const clientset::Clientset& clients, const std::string& token) {
    return clients.Networking(token).GetNodes<v1::DBNetworkingNode>();
  };
  backend.probe = [](const std::string& ip, executor::Executor& pool) {
    return healthz::CheckAllServersHealthz(ip, pool);
  };
  backend.agent_alive = [](const std::string& ip) {
    return healthz::CheckHealthzForServer(ip, "agent");
  };
  return backend;
}

}  // namespace quellith::manager
