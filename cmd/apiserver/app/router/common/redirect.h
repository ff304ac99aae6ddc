// Forwarding to the leader. Only the leader's database is authoritative: on
// a member of a networking with more than one usable member, reads and
// writes are sent to the leader's API server and its answer passed back,
// unless the caller asks for the local copy (sync=true, redirect=false).
//
// A forwarded request carries the caller's own bearer token (the context key
// "token"; none when the caller was admitted without one), never a mark that
// grants rights, and the header kForwardedHeader. A server never forwards a
// marked request again: two servers that disagree on the leader would
// otherwise pass it back and forth, each hop holding a worker.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "cmd/apiserver/app/router/common/conditions.h"
#include "cmd/apiserver/app/router/common/context.h"
#include "pkg/api/v1/raw_json.h"
#include "pkg/clientset/resource_client.h"
#include "util/restful/client.h"
#include "util/result/result.h"

namespace quellith::apiserver {
class Interface;
}

namespace quellith::router::common {

using GetResult = Result<ReplyData>;
using PostResult = Result<std::string>;
// Reads the local copy for the conditions.
using LocalRead = std::function<GetResult(const ConditionsParams&)>;
// Runs the action ("Create", "Update", ...) on the local database.
using LocalAction = std::function<PostResult(std::string_view action)>;

struct HostAndPort {
  std::string ip;
  std::string port;
};

// This server's own IP (NODE_IP of the node env file; its error unchanged)
// and API port in decimal. The request's Host header plays no part.
Result<HostAndPort> GetLocalHostIPAndPort(const RequestContext& context);

struct LeaderCheck {
  bool is_leader = false;
  std::string leader_ip;
};

// Whether `ip` is the leader's member IP, and that IP. Fails with "get
// networking leader info failed, error %s" or "parse string to leader struct
// failed, %s".
Result<LeaderCheck> IsLeaderHost(const apiserver::Interface& api, std::string_view ip);

// Where a request goes: nowhere (local) or to the leader's IP.
struct ForwardDecision {
  bool forward = false;
  std::string leader_ip;
};

// The decision for a read: local for sync=true or redirect=false in the
// conditions, or when the networking has at most one usable member, or on
// the leader; else forward. Errors of the networking service are returned.
Result<ForwardDecision> DecideGetForward(const RequestContext& context, std::string_view ip,
                                         const ConditionsParams& conditions);

// The decision for a write: local for a "Delete" whose JSON body (a map from
// text to lists of texts) has a "sync" list beginning with "true", for the
// query sync=true or redirect=false; otherwise as for a read.
Result<ForwardDecision> DecidePostForward(const RequestContext& context, std::string_view ip,
                                          std::string_view action, const restful::Body& body);

// True when the request was forwarded by another server.
bool IsForwarded(const RequestContext& context);

// A read through the leader: the leader's data, or `local` with the
// conditions. Fails with "redirect handler get %v failed, %s" or "local
// handler get %v failed, %s".
GetResult GetObjectFuncByRedirect(const RequestContext& context, ConditionsParams conditions,
                                  std::string_view resource, const LocalRead& local);

// A write through the leader: "Redirect %s %v from leader success." once the
// leader took it, or the result of `local`. `body` is the request's body or
// conditions as the route read them; a delete's decides (DecidePostForward).
// The leader gets the request as it came (ForwardRequest), with `completed`
// in place of its body when the route completed it before forwarding (a job
// carries the label of the server that first accepted it). Fails with
// "redirect handler %s %v failed, %s" or "local handler %s %v failed, %s".
PostResult PostObjectFuncByRedirect(const RequestContext& context, std::string_view resource,
                                    std::string_view action, const restful::Body& body,
                                    const LocalAction& local,
                                    const restful::Body& completed = std::nullopt);

// Sends the request as it came, its method, path and query as sent, to the
// API server at ip:port, with the caller's own token (none when the caller
// was admitted without one) and kForwardedHeader. Credentials stay out of
// the forwarded query: "token" (the header carries the caller's token), and
// "user-name" and "password" once a token proved the caller; a caller
// admitted by name and password is forwarded with both. `completed` replaces the
// request's body when given. A GET gives the reply's data (up to a
// listing's size), a POST empty data once the leader took it. Fails with
// "port string convert to int failed, %s" for a bad port, or with "%s
// resource by api failed, %s" around `call` ("get jobs", "update status
// jobs": the call as callers of the API name it) and the client's error.
Result<v1::RawJson> ForwardRequest(const RequestContext& context, std::string_view ip,
                                   std::string_view port, std::string_view call,
                                   const restful::Body& completed = std::nullopt);

// The client of forwarded requests (ServerIdentity::forwarding): every
// request carries kForwardedHeader, and with `proof` a leader on another
// machine proves itself before it gets the caller's token.
std::shared_ptr<const restful::HttpInterface> NewForwardingHttp(
    std::shared_ptr<restful::PeerProof> proof);

// The words by which a failed forward names an action: "UpdateStatus" ->
// "update status", "ModifyFields" -> "modify fields", "Create" -> "create".
std::string ActionWords(std::string_view action);

// A typed client of the API server at ip:port for the collection, carrying
// the caller's own token and kForwardedHeader, for a route that sends a peer
// a request of its own making (a batch split by node). Fails with "port
// string convert to int failed, %s" for a bad port.
Result<clientset::ResourceClient> PeerClient(const RequestContext& context, std::string_view ip,
                                             std::string_view port, std::string_view resource);

}  // namespace quellith::router::common
