// The middleware of the API routes. Each either admits the request (the rest
// of the chain runs) or refuses it: the error is logged, answered with the
// failure envelope (status 200, code -1, the text as message) and the chain
// stops (the context is aborted).
//
// No query value grants rights: a request is admitted as a user only by a
// valid bearer token, or on the token listing by user name and password.
#pragma once

#include <chrono>

#include "cmd/apiserver/app/router/common/context.h"

namespace quellith::router::interceptor {

using common::RequestContext;

// Admits a valid bearer token: sets "token-user-name" to its user and
// "token" to its text. Refusal: "Token interceptor: <cause>" with the cause
// of common::ValidateToken.
void Token(RequestContext& context);

// Behind Token: admits only the proven user "admin". Refusal:
// "Access4Admin interceptor: <user> cannot access this resources, only
// admin allow to use this api.".
void Access4Admin(RequestContext& context);

// The token listing's own check, in this order:
//   1. the query key "token" (even empty): validated as by Token; sets
//      "token-user-name". Refusal: "Access4User interceptor: validate token
//      failed, <cause>";
//   2. else an "Authorization" header: validated as by Token, sets both
//      keys; a failing one is refused like a failing query token;
//   3. else the query "user-name" and "password", proved against the user
//      table (the administrator included); sets "token-user-name". Refusals:
//      "Access4User interceptor: validate user's certification failed,
//      please input params \"user-name\"." (or \"password\"), or
//      "Access4User interceptor: validate user's certification failed,
//      <cause>".
void Access4User(RequestContext& context);

// Admits only callers on the node itself: a socket peer on loopback or at an
// address of one of the node's interfaces. Refusal: "Local interceptor:
// <peer> is not an address of this node, only the node itself may use this
// api.". A token changes nothing.
void LocalOnly(RequestContext& context);

// The routes that change or wipe the node: LocalOnly, and then only a
// caller whose socket belongs to root or to the desktop user
// (common::CheckLocalAccount). Refusal: LocalOnly's, or "Local interceptor:
// <cause of CheckLocalAccount>". A token changes nothing.
void LocalAccount(RequestContext& context);

// The deadline of the external routes' work.
inline constexpr std::chrono::seconds kDefaultTimeout{6};

// Sets the context's deadline: the query "timeout" in whole seconds
// (decimal digits only, above 0), or kDefaultTimeout when absent or empty.
// The deadline is counted from now and does not end when the caller hangs
// up. Refusal (also for a value too large to hold): "Timeout interceptor
// error, input invalid timeout parameter.".
void TimeoutMiddleware(RequestContext& context);

}  // namespace quellith::router::interceptor
