#include "pkg/clientset/peers/peers.h"

#include "pkg/apiserver/healthz/admin_token.h"
#include "pkg/clientset/clientset.h"

namespace quellith::peers {
namespace {

class TypedClients : public APIServers {
 public:
  explicit TypedClients(int port) : port_(port) {}

  Result<std::vector<v1::RawJson>> GetNetworkingNodes(const std::string& ip,
                                                      const std::string& token) const override {
    return Set(ip).networking.WithOauthToken(token).GetNodesJson();
  }

  Result<v1::RawJson> Get(const std::string& ip, const std::string& token,
                          const v1::ResourceType& collection,
                          const clientset::Conditions& conditions) const override {
    return Resources(ip, token, collection).Get(conditions);
  }

  Outcome Post(const std::string& ip, const std::string& token, const v1::ResourceType& collection,
               Verb verb, const restful::Body& body,
               const clientset::Params& params = {}) const override {
    auto client = Resources(ip, token, collection);
    switch (verb) {
      case Verb::kCreate:
        return client.Create(body, params);
      case Verb::kSync:
        return client.Sync(body, params);
      case Verb::kUpdate:
        return client.Update(body, params);
      case Verb::kDelete:
        // The delete route reads its conditions from the body alone.
        if (!params.empty()) return std::unexpected("a delete takes no query");
        return client.Delete(body);
    }
    return std::unexpected("unknown request verb");
  }

 private:
  clientset::Clientset Set(const std::string& ip) const {
    return clientset::NewClientset({.Server = ip, .Port = port_});
  }
  clientset::ResourceClient Resources(const std::string& ip, const std::string& token,
                                      const v1::ResourceType& collection) const {
    return Set(ip)
        .resources.WithResourceType(collection)
        .WithAPIBasePath(collection)
        .WithOauthToken(token);
  }

  int port_;
};

}  // namespace

std::shared_ptr<const APIServers> NewAPIServers(int port) {
  return std::make_shared<TypedClients>(port);
}

Remote NewRemote(std::string admin_password, int port, executor::Executor& pool,
                 healthz::HeartbeatPorts heartbeats) {
  Remote remote;
  remote.servers = NewAPIServers(port);
  remote.probe = [heartbeats, &pool](const std::string& ip) {
    return healthz::CheckAllServersHealthz(ip, pool, heartbeats);
  };
  remote.fetch_token = [password = std::move(admin_password), port](const std::string& ip) {
    return healthz::GetAdminOauthToken(ip, password, port);
  };
  return remote;
}

}  // namespace quellith::peers
