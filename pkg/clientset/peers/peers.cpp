#include "pkg/clientset/peers/peers.h"

#include "pkg/apiserver/healthz/admin_token.h"
#include "pkg/clientset/clientset.h"
#include "pkg/clientset/peer_tokens.h"
#include "util/log/log.h"
#include "util/restful/peer_proof.h"

namespace quellith::peers {
namespace {

class TypedClients : public APIServers {
 public:
  TypedClients(int port, std::shared_ptr<restful::PeerProof> proof)
      : port_(port), proof_(std::move(proof)) {}

  Result<std::vector<v1::RawJson>> List(const std::string& ip, const std::string& token,
                                        Listing listing, const clientset::Conditions& conditions,
                                        std::optional<std::size_t> reply_cap) const override {
    auto client = Networking(ip, token);
    if (reply_cap) client = client.WithListingReplyCap(*reply_cap);
    return listing == Listing::kNodes ? client.GetNodesJson(conditions)
                                      : client.GetActionsJson(conditions);
  }

  Result<std::string> GetLeader(const std::string& ip, const std::string& token) const override {
    return Networking(ip, token).GetLeader();
  }

  Outcome PostNetworking(const std::string& ip, const std::string& token, NetworkingPost post,
                         const restful::Body& body,
                         const clientset::Params& params) const override {
    switch (post) {
      case NetworkingPost::kSync:
        if (!params.empty()) return std::unexpected("a networking sync takes no query");
        return Networking(ip, token).SyncNodes(body);
      case NetworkingPost::kReset:
        if (body) return std::unexpected("a networking reset takes no body");
        return Networking(ip, token).Reset(params);
    }
    return std::unexpected("unknown networking post");
  }

  Outcome ChangeMembership(const std::string& ip, const std::string& token, Membership change,
                           const std::vector<v1::Node>& nodes,
                           std::string_view user) const override {
    auto client = Networking(ip, token);
    return change == Membership::kJoin ? client.AddAction(nodes, user)
                                       : client.DeleteAction(nodes, user);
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
    return clientset::NewClientset({.Server = ip, .Port = port_, .proof = proof_});
  }
  // The networking client of the server at `ip`; an empty token sends none.
  clientset::NetworkingClient Networking(const std::string& ip, const std::string& token) const {
    auto client = Set(ip).networking;
    return token.empty() ? client : client.WithOauthToken(token);
  }
  clientset::ResourceClient Resources(const std::string& ip, const std::string& token,
                                      const v1::ResourceType& collection) const {
    return Set(ip)
        .resources.WithResourceType(collection)
        .WithAPIBasePath(collection)
        .WithOauthToken(token);
  }

  int port_;
  std::shared_ptr<restful::PeerProof> proof_;
};

// Servers whose refusals of a token make the cache forget it.
class ForgettingRefused : public APIServers {
 public:
  ForgettingRefused(std::shared_ptr<const APIServers> servers,
                    std::shared_ptr<clientset::AdminTokenCache> cache)
      : servers_(std::move(servers)), cache_(std::move(cache)) {}

  Result<std::vector<v1::RawJson>> List(const std::string& ip, const std::string& token,
                                        Listing listing, const clientset::Conditions& conditions,
                                        std::optional<std::size_t> reply_cap) const override {
    return Noted(ip, token, servers_->List(ip, token, listing, conditions, reply_cap));
  }
  Result<std::string> GetLeader(const std::string& ip, const std::string& token) const override {
    return Noted(ip, token, servers_->GetLeader(ip, token));
  }
  Outcome PostNetworking(const std::string& ip, const std::string& token, NetworkingPost post,
                         const restful::Body& body,
                         const clientset::Params& params) const override {
    return Noted(ip, token, servers_->PostNetworking(ip, token, post, body, params));
  }
  Outcome ChangeMembership(const std::string& ip, const std::string& token, Membership change,
                           const std::vector<v1::Node>& nodes,
                           std::string_view user) const override {
    return Noted(ip, token, servers_->ChangeMembership(ip, token, change, nodes, user));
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
    // An open listing sends no token, so its answer refuses none.
    if (!answer) cache_->Refused(ip, token, answer.error());
    return answer;
  }

  std::shared_ptr<const APIServers> servers_;
  std::shared_ptr<clientset::AdminTokenCache> cache_;
};

}  // namespace

void LogUndecodedRow(const std::string& error) { log::Error("{}", error); }

Remote ForgettingRefusedTokens(Remote remote, std::shared_ptr<clientset::AdminTokenCache> cache) {
  if (remote.servers && cache)
    remote.servers = std::make_shared<ForgettingRefused>(remote.servers, std::move(cache));
  return remote;
}

Remote HoldingTokens(Remote remote) {
  auto cache = std::make_shared<clientset::AdminTokenCache>(std::move(remote.fetch_token));
  remote.fetch_token = [cache](const std::string& ip) { return cache->Get(ip); };
  return ForgettingRefusedTokens(std::move(remote), std::move(cache));
}

std::shared_ptr<const APIServers> NewAPIServers(int port,
                                                std::shared_ptr<restful::PeerProof> proof) {
  return std::make_shared<TypedClients>(port, std::move(proof));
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
  remote.proof = std::make_shared<restful::PeerProof>(admin_password);
  remote.servers = NewAPIServers(port, remote.proof);
  remote.probe = std::move(probe);
  remote.fetch_token = [password = std::move(admin_password), port,
                        proof = remote.proof](const std::string& ip) {
    return healthz::GetAdminOauthToken(ip, password, port, proof);
  };
  remote.alive = [heartbeats](const std::string& ip, std::string_view program) {
    return healthz::CheckHealthzForServer(ip, program, heartbeats);
  };
  return remote;
}

}  // namespace quellith::peers
