// The one narrow way a daemon's cycle reaches API servers (its own and its
// peers', by IP) and heartbeats, so that the cycle can be tested against
// in-process fakes (testing/fake_remote.h) and runs on the typed clients in
// production.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/api/v1/raw_json.h"
#include "pkg/api/v1/types.h"
#include "pkg/apiserver/healthz/healthz.h"
#include "pkg/clientset/listing.h"
#include "pkg/clientset/resource_client.h"
#include "util/restful/client.h"
#include "util/result/result.h"

namespace quellith::executor {
class Executor;
}

namespace quellith::clientset {
class AdminTokenCache;
}

namespace quellith::peers {

// The POST routes a cycle writes through: <base>/<collection>/<verb>.
enum class Verb { kCreate, kSync, kUpdate, kDelete };
// The networking listings: <networking>/nodes (the members) and
// <networking>/actions (the join and leave actions).
enum class Listing { kNodes, kActions };
// The networking posts of the networking daemon: <networking>/sync (the
// member list as the body) and <networking>/reset (a query, no body).
enum class NetworkingPost { kSync, kReset };
// A node's join (<networking>/nodes/add) or leave (<networking>/nodes/delete).
enum class Membership { kJoin, kLeave };

// Requests to the API server at an IP. Every request carries `token` as its
// bearer token; an empty token sends none (the open networking listings).
// Errors are the typed clients' texts, which never hold a query string.
class APIServers {
 public:
  virtual ~APIServers() = default;
  // GET networking/nodes without conditions: the member rows, each as its
  // JSON, in the server's order.
  Result<std::vector<v1::RawJson>> GetNetworkingNodes(const std::string& ip,
                                                      const std::string& token) const {
    return List(ip, token, Listing::kNodes);
  }
  // GET <networking>/<listing> with the conditions: the rows of the
  // reply's {"numbers","list"} text, each as its JSON, in the server's
  // order (none for null data). A reply beyond `reply_cap` bytes (when set,
  // else the listing cap) fails.
  virtual Result<std::vector<v1::RawJson>> List(
      const std::string& ip, const std::string& token, Listing listing,
      const clientset::Conditions& conditions = {},
      std::optional<std::size_t> reply_cap = std::nullopt) const = 0;
  // GET <networking>/leader: the IP of the node the server names as its
  // leader. Fails with "get leader info by apiserver failed." when it names
  // none.
  virtual Result<std::string> GetLeader(const std::string& ip, const std::string& token) const = 0;
  // POST <networking>/<sync|reset>: a sync with the body (and no query), a
  // reset with `params` ("k=v") as its query (and no body).
  virtual Outcome PostNetworking(const std::string& ip, const std::string& token,
                                 NetworkingPost post, const restful::Body& body,
                                 const clientset::Params& params = {}) const = 0;
  // POST <networking>/nodes/<add|delete> with the nodes as the body and a
  // non-empty `user` as the query value "user".
  virtual Outcome ChangeMembership(const std::string& ip, const std::string& token,
                                   Membership change, const std::vector<v1::Node>& nodes,
                                   std::string_view user) const = 0;
  // GET <base>/<collection> with the conditions: the reply's data, undecoded.
  virtual Result<v1::RawJson> Get(const std::string& ip, const std::string& token,
                                  const v1::ResourceType& collection,
                                  const clientset::Conditions& conditions) const = 0;
  // POST <base>/<collection>/<verb> with the body, and `params` ("k=v")
  // as its query.
  virtual Outcome Post(const std::string& ip, const std::string& token,
                       const v1::ResourceType& collection, Verb verb, const restful::Body& body,
                       const clientset::Params& params = {}) const = 0;
};

// Logs a listing row that does not decode, as the typed clients do.
void LogUndecodedRow(const std::string& error);

// The listing's rows at `ip`, each decoded as Row; a row that does not
// decode fails the list with the codec's words, which are logged.
template <class Row>
Result<std::vector<Row>> ListDecoded(const APIServers& servers, const std::string& ip,
                                     const std::string& token, Listing listing,
                                     const clientset::Conditions& conditions = {},
                                     std::optional<std::size_t> reply_cap = std::nullopt) {
  auto rows = servers.List(ip, token, listing, conditions, reply_cap);
  if (!rows) return ErrorOf(rows);
  auto decoded = clientset::DecodeRows<Row>(*rows);
  if (!decoded) LogUndecodedRow(decoded.error());
  return decoded;
}

// The health of the node at an IP from its four heartbeats.
using Prober = std::function<healthz::HealthSummary(const std::string& ip)>;
// The administrator token of the API server at an IP.
using TokenFetch = std::function<Result<std::string>(const std::string& ip)>;
// Whether one program's heartbeat at an IP answers ("apiserver",
// "networking", "agent" or "scheduler").
using Alive = std::function<bool(const std::string& ip, std::string_view program)>;

// Everything a cycle reaches outside its process.
struct Remote {
  std::shared_ptr<const APIServers> servers;
  Prober probe;
  TokenFetch fetch_token;
  Alive alive;
  // What every call of the program that sends a token or the password asks
  // of a server on another machine first (restful::PeerProof), for the
  // program's own clients beside `servers`; null with fakes.
  std::shared_ptr<restful::PeerProof> proof;
};

// `remote` whose servers make `cache` forget a token that a server refused
// (AdminTokenCache::Refused), whichever step made the call. Everything else
// is `remote`'s own. For a program that holds its own cache over
// `remote`'s fetch.
Remote ForgettingRefusedTokens(Remote remote, std::shared_ptr<clientset::AdminTokenCache> cache);

// `remote` with its tokens held across calls: its fetch asks an
// AdminTokenCache made here (so each server's token is fetched once, and
// again only near its expiry), and its servers make that cache forget a
// token that a server refused (the next asker fetches it once again).
// Everything else is `remote`'s own.
Remote HoldingTokens(Remote remote);

// The typed clients, aimed per request at <ip>:`port`, under the base path
// that serves the collection; with `proof`, a server on another machine
// proves itself before a request sends it a token.
std::shared_ptr<const APIServers> NewAPIServers(
    int port, std::shared_ptr<restful::PeerProof> proof = nullptr);

// Production: NewAPIServers(port, proof), CheckAllServersHealthz with
// `heartbeats` on `pool` (the daemon's bounded pool, which must outlive the
// Remote), GetAdminOauthToken with the administrator password, `port` and
// the proof, and CheckHealthzForServer with `heartbeats`, where the proof is
// one restful::PeerProof of the password for all of them (and `proof`). The
// password is kept only inside the fetch.
Remote NewRemote(std::string admin_password, int port, executor::Executor& pool,
                 healthz::HeartbeatPorts heartbeats = {});
// The same with `probe` as the four-program health probe (a caller that
// probes on a pool of each call's choosing).
Remote NewRemote(std::string admin_password, int port, Prober probe,
                 healthz::HeartbeatPorts heartbeats = {});

}  // namespace quellith::peers
