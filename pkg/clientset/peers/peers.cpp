#include "pkg/clientset/peers/peers.h"

#include "pkg/apiserver/healthz/admin_token.h"
#include "pkg/clientset/clientset.h"
#include "pkg/clientset/peer_tokens.h"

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

// Servers whose refusals of a token make the cache forget it.
class ForgettingRefused : public APIServers {
 public:
  ForgettingRefused(std::shared_ptr<const APIServers> servers,
                    std::shared_ptr<clientset::AdminTokenCache> cache)
      : servers_(std::move(servers)), cache_(std::move(cache)) {}

  Result<std::vector<v1::RawJson>> GetNetworkingNodes(const std::string& ip,
                                                      const std::string& token) const override {
    return Noted(ip, token, servers_->GetNetworkingNodes(ip, token));
  }
  Result<v1::RawJson> Get(const std::string& ip, const std::string& token,
                          const v1::ResourceType& collection,
                          const clientset::Conditions& conditions) const override {
    return Noted(ip, token, servers_->Get(ip, token, collection, conditions));
  }
  Outcome Post(const std::string& ip, const std::string& token, const v1::ResourceType& collection,
               Verb verb, const restful::Body& body,
               const clientset::Params& params) const override {
    return Noted(ip, token, servers_->Post(ip, token, collection, verb, body, params));
  }

 private:
  template <class R>
  R Noted(const std::string& ip, const std::string& token, R answer) const {
    if (!answer && clientset::IsTokenRefusal(answer.error())) cache_->Forget(ip, token);
    return answer;
  }

  std::shared_ptr<const APIServers> servers_;
  std::shared_ptr<clientset::AdminTokenCache> cache_;
};

}  // namespace

Remote HoldingTokens(Remote remote) {
  auto cache = std::make_shared<clientset::AdminTokenCache>(std::move(remote.fetch_token));
  remote.fetch_token = [cache](const std::string& ip) { return cache->Get(ip); };
  if (remote.servers) remote.servers = std::make_shared<ForgettingRefused>(remote.servers, cache);
  return remote;
}

std::shared_ptr<const APIServers> NewAPIServers(int port) {
  return std::make_shared<TypedClients>(port);
}

Remote NewRemote(std::string admin_password, int port, executor::Executor& pool,
                 healthz::HeartbeatPorts heartbeats) {
  return NewRemote(
      std::move(admin_password), port,
      [heartbeats, &pool](const std::string& ip) {
        return healthz::CheckAllServersHealthz(ip, pool, heartbeats);
      },
      heartbeats);
}

Remote NewRemote(std::string admin_password, int port, Prober probe,
                 healthz::HeartbeatPorts heartbeats) {
  Remote remote;
  remote.servers = NewAPIServers(port);
  remote.probe = std::move(probe);
  remote.fetch_token = [password = std::move(admin_password), port](const std::string& ip) {
    return healthz::GetAdminOauthToken(ip, password, port);
  };
  remote.alive = [heartbeats](const std::string& ip, std::string_view program) {
    return healthz::CheckHealthzForServer(ip, program, heartbeats);
  };
  return remote;
}

}  // namespace quellith::peers
