// The API's route table: one declarative list of (method, path, chain,
// handler). A new route is one more row and its handler function; a new
// middleware is one more letter of Middleware and one more case in the
// engine.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cmd/apiserver/app/router/common/context.h"

namespace quellith::router::externalapi {
class SdkRouterHandler;
class UiRouterHandler;
}  // namespace quellith::router::externalapi
namespace quellith::serverendsideapi {
class ServerRouterHandler;
class EndSideRouterHandler;
}  // namespace quellith::serverendsideapi

namespace quellith::router {

using common::RequestContext;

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

// The objects of the route groups that keep something between requests:
// what start-up configured, work that outlives its request, the bounds on
// waiting consents and wrong codes. Every other route is a plain function.
// A group whose object is not given stays out of the engine (its paths
// answer 404).
struct RouteObjects {
  std::shared_ptr<const externalapi::SdkRouterHandler> sdk;
  std::shared_ptr<const externalapi::UiRouterHandler> ui;
  std::shared_ptr<const serverendsideapi::ServerRouterHandler> ui_server;
  std::shared_ptr<const serverendsideapi::EndSideRouterHandler> ui_end_side;
};

// A row's handler: a function, or a method of one of the RouteObjects.
class RouteHandler {
 public:
  using Function = void (*)(RequestContext&);
  // The handler for the given objects; an empty one leaves the row out.
  using Bind = std::function<ContextHandler(const RouteObjects&)>;

  // A row names its function: served whatever objects are given.
  RouteHandler(Function function)  // NOLINT(google-explicit-constructor)
      : bind_([function](const RouteObjects&) { return ContextHandler(function); }) {}
  explicit RouteHandler(Bind bind) : bind_(std::move(bind)) {}

  ContextHandler For(const RouteObjects& objects) const { return bind_(objects); }

 private:
  Bind bind_;
};

// The method `method` of the object in `slot`; the row stays out when that
// object is not given.
template <class Object>
RouteHandler On(std::shared_ptr<const Object> RouteObjects::*slot,
                void (Object::*method)(RequestContext&) const) {
  return RouteHandler([slot, method](const RouteObjects& objects) -> ContextHandler {
    std::shared_ptr<const Object> object = objects.*slot;
    if (!object) return {};
    return [object = std::move(object), method](RequestContext& context) {
      ((*object).*method)(context);
    };
  });
}

// Where a route's requests are answered.
enum class AnswerOn {
  kWorker,
  // First tried on the I/O thread that read the request, from what the
  // server keeps in memory (a kept listing, a kept token check); whatever
  // would wait sends the request to a worker, which runs the route afresh.
  // Only for routes that change nothing: the try may be dropped half-way.
  kMemoryFirst,
};

struct Route {
  std::string method;
  std::string path;  // below kApiPrefix, with a leading "/"
  Chain chain;       // in the order the middleware run, group middleware first
  RouteHandler handler;
  AnswerOn answer_on = AnswerOn::kWorker;
};

// The routes of the groups oauth, networking, resources, external and alert,
// in order of registration.
const std::vector<Route>& RouteTable();

}  // namespace quellith::router
