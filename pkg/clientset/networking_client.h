// The typed client of an API server's networking routes, the consent notice
// route, and the heartbeat probe of a daemon.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/api/v1/raw_json.h"
#include "pkg/api/v1/types.h"
#include "pkg/clientset/listing.h"
#include "pkg/clientset/resource_client.h"
#include "util/restful/client.h"
#include "util/result/result.h"

namespace quellith::clientset {

struct NetworkingClient {
  std::string address;  // IPv4, IPv6 or a name
  int port = 0;
  std::string apiPath;  // "duzed-quellith/api/networking"
  std::optional<std::string> oauthToken;
  // When set, the join and leave posts (AddAction, DeleteAction) and
  // SendNotice leave from this address of this machine, so the receiver sees
  // the node itself.
  std::string sourceAddress;
  // When set, the membership posts (AddAction, DeleteAction and the
  // continuous-range posts) wait this long for their answer in place of
  // kCallTimeout: the receiving server probes the nodes named before it
  // answers, and a caller that gave up first could not tell whether the
  // change was made.
  std::optional<std::chrono::milliseconds> membershipDeadline;
  // When set, the member and action listings (GetNodesJson, GetActionsJson)
  // refuse a reply beyond this many bytes instead of
  // restful::kMaxListingReplyBytes: for a peer whose listing is expected to
  // be small.
  std::optional<std::size_t> listingReplyCap;
  // When set, a server on another machine proves that it holds the
  // administrator password before a call sends it the token, and the
  // connections are kept between calls (restful::PeerProof).
  std::shared_ptr<restful::PeerProof> proof;

  // A copy with the token, or none; this client stays as it is, so one
  // client can be shared by threads that each send their own token.
  [[nodiscard]] NetworkingClient WithOauthToken(std::optional<std::string> token) const;
  // A copy whose listings are capped at `bytes` (listingReplyCap).
  [[nodiscard]] NetworkingClient WithListingReplyCap(std::size_t bytes) const;

  // POST <apiPath>/nodes/add with the nodes as JSON; a non-empty user is
  // sent as the query value "user". Fails with the request's error.
  Outcome AddAction(const std::vector<v1::Node>& nodes, std::string_view user = {}) const;
  // POST <apiPath>/nodes/add-continuous-nodes with the params, no body.
  Outcome AddContinuousNodes(const Params& params) const;
  // The same with the query built from the conditions (keys in byte order,
  // each value percent-encoded, empty values sent as empty values), so a
  // value holding "&" or "#" stays one value.
  Outcome AddContinuousNodesQuery(const Conditions& query) const;
  // POST <apiPath>/clear?resource=<resource>&force-delete=true, no body.
  // resource must be "all", "nodes" or "actions", else fails with "clear
  // networking data failed, clear apiresponse must int [all, nodes,
  // actions]." and sends nothing.
  Outcome Clear(std::string_view resource) const;
  // POST <apiPath>/nodes/delete, as AddAction.
  Outcome DeleteAction(const std::vector<v1::Node>& nodes, std::string_view user = {}) const;
  // POST <apiPath>/nodes/delete-continuous-nodes with the params, no body.
  Outcome DeleteContinuousNodes(const Params& params) const;
  // As AddContinuousNodesQuery, for delete-continuous-nodes.
  Outcome DeleteContinuousNodesQuery(const Conditions& query) const;

  // GET <apiPath>/actions with the conditions: the rows of the reply's JSON
  // text {"numbers","list"}, each as its JSON (none for null data). Every
  // call ends within restful::kCallTimeout; replies of listings may be up to
  // restful::kMaxListingReplyBytes, others up to restful::kMaxReplyBytes. A request
  // error is returned unchanged; data of another shape or that does not
  // decode fails (logged at error level).
  Result<std::vector<v1::RawJson>> GetActionsJson(const Conditions& conditions = {}) const;
  // GetActionsJson, each row decoded as Row (the membership action row).
  template <class Row>
  Result<std::vector<Row>> GetActions(const Conditions& conditions = {}) const {
    auto rows = GetActionsJson(conditions);
    if (!rows) return ErrorOf(rows);
    return DecodeRowsLogged<Row>(*rows);
  }

  // GET <apiPath>/leader: the "ip" of the node the reply's JSON text holds.
  // Fails with "get leader info by apiserver failed." when the reply has no
  // data, an empty text or a node without an IP; a text that does not
  // decode fails with the codec's error (logged).
  Result<std::string> GetLeader() const;
  // GET <apiPath>: the reply's data, undecoded (the networking detail lists
  // its members, so its reply may be up to restful::kMaxListingReplyBytes).
  Result<v1::RawJson> GetNetworking() const;

  // GET <apiPath>/nodes with the conditions; as GetActionsJson.
  Result<std::vector<v1::RawJson>> GetNodesJson(const Conditions& conditions = {}) const;
  // GetNodesJson, each row decoded as Row (the member row).
  template <class Row>
  Result<std::vector<Row>> GetNodes(const Conditions& conditions = {}) const {
    auto rows = GetNodesJson(conditions);
    if (!rows) return ErrorOf(rows);
    return DecodeRowsLogged<Row>(*rows);
  }

  // Two tries of the heartbeat at http://<address>:<port>/heartbeat, each
  // bounded by 2 s and followed, when it fails, by a 300 ms pause: alive as
  // soon as a reply with HTTP 200 has the status "running". The kind names
  // the daemon in logs only; the port chooses the daemon.
  bool IsAlive(std::string_view server_kind) const;

  // POST <apiPath>/reset with the params, no body.
  Outcome Reset(const Params& params) const;
  // POST duzed-quellith/api/external/ui/send-notice with the params and the
  // body, never with a token; a `deadline` replaces kCallTimeout for this
  // post. Failure: "send notice by api failed, <cause>".
  Outcome SendNotice(const restful::Body& body, const Params& params = {},
                     std::optional<std::chrono::milliseconds> deadline = std::nullopt) const;
  // POST <apiPath>/sync with the body.
  Outcome SyncNodes(const restful::Body& body) const;

 private:
  std::string Origin() const;
  std::string Token() const;
  Result<std::vector<v1::RawJson>> ListingRows(std::string_view url) const;
  Outcome PostNodes(std::string_view verb, const std::vector<v1::Node>& nodes,
                    std::string_view user) const;
  Outcome PostWithParams(std::string_view path, const Params& params,
                         const restful::HttpInterface& http) const;
  Outcome PostWithQuery(std::string_view path, const Conditions& query) const;
  // The client of the other calls: `proof` applied.
  restful::HttpHandler Http() const;
  // The client of the membership posts: membershipDeadline, sourceAddress
  // and `proof` applied.
  restful::HttpHandler MembershipHttp() const;
  static void LogDecodeError(const std::string& error);

  template <class Row>
  static Result<std::vector<Row>> DecodeRowsLogged(const std::vector<v1::RawJson>& rows) {
    auto decoded = DecodeRows<Row>(rows);
    if (!decoded) LogDecodeError(decoded.error());
    return decoded;
  }
};

}  // namespace quellith::clientset
