// The API server's HTTP engine: the route table with its middleware chains
// over the listener's exact-path routes. A path no route serves, or served
// only for another method, is answered 404 "404 page not found" by the
// listener. No request is logged; at verbosity 5 or more the engine is built
// in debug mode, which logs each route as it is registered.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "cmd/apiserver/app/router/common/context.h"
#include "cmd/apiserver/app/router/route_table.h"
#include "util/httpserver/routes.h"

namespace quellith::executor {
class Executor;
}
namespace quellith::apiserver {
class Interface;
}

namespace quellith::router {

// The API server's executor: the threads its fan-outs and its requests'
// work run on, and how much work that outlives its request it holds at
// once (the SDK's get-ip polls for a placement for up to about 100 s).
inline constexpr size_t kApiWorkThreads = 16;
inline constexpr size_t kApiOutlivingWork = 64;

// The executor of an API server of kApiWorkThreads threads that holds up
// to kApiOutlivingWork pieces of work outliving their requests.
std::shared_ptr<executor::Executor> NewApiExecutor();

struct RouterSettings {
  // The services the middleware and handlers reach; NewApiServer() when null.
  std::shared_ptr<const apiserver::Interface> api;
  common::ServerIdentity identity;
  // The executor the routes' work runs on; NewApiExecutor() when null. The
  // engine's routes hold it: the last of them to go stops it (its waiting
  // work is dropped, its running work asked to stop) and waits for its
  // running work.
  std::shared_ptr<executor::Executor> executor;
};

// The handler of one row; an empty one leaves the row out.
using HandlerFor = std::function<ContextHandler(const Route&)>;

// Registers each row of `table` whose handler_for gives a handler, under
// kApiPrefix, behind the row's middleware chain. The chain also serves as
// the route's head check (httpserver::HeadCheck): before a body is read, the
// middleware that need only the head run, a request they refuse gets the
// refusal it would get after its body and the body is never read, and only
// a caller who proved the administrator (its valid token, or the token
// listing's name and password) may send more than an open route's small
// body: registration is open, so any other user shares the open routes'
// small budget.
httpserver::Routes BuildRoutes(const std::vector<Route>& table, const HandlerFor& handler_for,
                               RouterSettings settings);

// The engine of the production route table: every route of a function, and
// the routes of the given objects.
httpserver::Routes SetRouter(const RouteObjects& objects, RouterSettings settings = {});

}  // namespace quellith::router
