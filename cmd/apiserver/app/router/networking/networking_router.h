// The handlers of the networking routes: the member list, the leader, the
// membership actions, sync, clear and reset of this node's networking, and
// joins and leaves of whole address runs. Each parses its request, calls
// the networking service once and answers with the reply envelope; a parse
// failure answers before the service is called. Failures answer code -1 with
// the route's text ("NetWorking add nodes failed, error <cause>", ...).
//
// The open member reads (GET "/nodes", "/leader" and the group path) never
// show a member's verification code: the field is written empty.
#pragma once

#include "cmd/apiserver/app/router/common/context.h"

namespace quellith::router::networking {

using common::RequestContext;

void AddActionHandler(RequestContext& context);
void AddContinuousNodesHandler(RequestContext& context);
void ClearNetworkingHandler(RequestContext& context);
void DeleteActionHandler(RequestContext& context);
void DeleteContinuousNodesHandler(RequestContext& context);
void GetActionHandler(RequestContext& context);
void GetNetworkingDetailHandler(RequestContext& context);
void GetNetworkingLeaderHandler(RequestContext& context);
void GetNetworkingNodesHandler(RequestContext& context);
void ResetNetworkingHandler(RequestContext& context);
void SyncNetworkingHandler(RequestContext& context);

// The route below the API prefix where this server proves to another
// node's program that it holds the administrator password
// (restful::kServerProofPath): the answer to the request's nonce as the
// server at this node's NODE_IP rides in restful::kProofAnswerHeader. Open
// to every caller, as the proof gives nothing away; without a nonce, a
// proof key or the node's IP it answers a failure and no proof.
inline constexpr std::string_view kServerProofRoute = "/server-proof";
void ServerProofHandler(RequestContext& context);

}  // namespace quellith::router::networking
