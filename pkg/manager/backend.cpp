#include "pkg/manager/backend.h"

#include "pkg/api/v1/port.h"
#include "pkg/clientset/listing.h"
#include "util/log/log.h"

namespace quellith::manager {

Backend RemoteBackend(peers::Remote remote) {
  Backend backend;
  backend.admin_token = remote.fetch_token;
  backend.members = [servers = remote.servers](const clientset::Clientset& clients,
                                               const std::string& token) -> Result<Members> {
    auto rows = servers->GetNetworkingNodes(clients.networking.address, token);
    if (!rows) return ErrorOf(rows);
    // Decoded and a failure logged, as the client set's own listing does.
    auto members = clientset::DecodeRows<v1::DBNetworkingNode>(*rows);
    if (!members) log::Error("{}", members.error());
    return members;
  };
  backend.probe = [probe = remote.probe](const std::string& ip, executor::Executor&) {
    return probe(ip);
  };
  backend.agent_alive = [alive = remote.alive](const std::string& ip) {
    return alive(ip, "agent");
  };
  return backend;
}

Backend ProductionBackend(std::string admin_password) {
  Backend backend =
      RemoteBackend(peers::NewRemote(std::move(admin_password), v1::APIServerPort(), peers::Prober{}));
  backend.probe = [](const std::string& ip, executor::Executor& pool) {
    return healthz::CheckAllServersHealthz(ip, pool);
  };
  return backend;
}

}  // namespace quellith::manager
