// The API's route table: one declarative list of (method, path, chain,
// handler). A new route is one more row; a new middleware is one more
// letter of Middleware and one more case in the engine.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/apiserver/app/router/route_handlers.h"

namespace quellith::router {

// Every route lies below this prefix.
inline constexpr std::string_view kApiPrefix = "/duzed-quellith/api";

enum class Middleware {
  T,  // interceptor::Token
  A,  // interceptor::Access4Admin
  U,  // interceptor::Access4User
  D,  // interceptor::TimeoutMiddleware
  L,  // interceptor::LocalOnly: callers on the node itself
  O,  // interceptor::LocalAccount: root or the desktop user on the node itself
};

using Chain = std::vector<Middleware>;
using ContextHandler = std::function<void(RequestContext&)>;
// The route's handler taken from the handler objects; an empty handler when
// the route's group has no object.
using Binder = std::function<ContextHandler(const RouteHandlers&)>;

struct Route {
  std::string method;
  std::string path;  // below kApiPrefix, with a leading "/"
  Chain chain;       // in the order the middleware run, group middleware first
  Binder bind;
};

// The routes of the groups oauth, networking, resources, external and alert,
// in order of registration.
const std::vector<Route>& RouteTable();

}  // namespace quellith::router
