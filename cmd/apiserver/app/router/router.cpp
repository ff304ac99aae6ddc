#include "cmd/apiserver/app/router/router.h"

#include "cmd/apiserver/app/router/common/redirect.h"
#include "cmd/apiserver/app/router/common/validate_token.h"
#include "cmd/apiserver/app/router/interceptor/interceptor.h"
#include "pkg/apiserver/facade.h"
#include "pkg/apiserver/handler/oauth/admin.h"
#include "util/executor/executor.h"
#include "util/log/log.h"

namespace quellith::router {
namespace {

// What every route of one engine shares: fixed when the engine is built.
struct EngineState {
  std::shared_ptr<const apiserver::Interface> api;
  common::ServerIdentity identity;
  // Last, so that it goes first: its work may still reach the services.
  std::shared_ptr<executor::Executor> executor;
};

void Run(Middleware middleware, RequestContext& context) {
  switch (middleware) {
    case Middleware::T:
      return interceptor::Token(context);
    case Middleware::A:
      return interceptor::Access4Admin(context);
    case Middleware::U:
      return interceptor::Access4User(context);
    case Middleware::D:
      return interceptor::TimeoutMiddleware(context);
    case Middleware::L:
      return interceptor::LocalOnly(context);
    case Middleware::O:
      return interceptor::LocalAccount(context);
  }
}

// The body budget a proven user earns. Registration is open, so a user's
// token proves only that someone registered: the large bodies (a leader's
// sync of every row to a member) belong to the administrator, whose token
// the member nodes' programs carry on every call they make for the system.
// Every other caller, any registered user included, shares the small
// budget of the open routes, which a job, a label batch or an alert
// setting fits many times over.
httpserver::Admission BudgetOf(const std::optional<std::string>& user) {
  return user == quellith::oauth::kAdminUserName ? httpserver::Admission::kProven
                                                 : httpserver::Admission::kOpen;
}

// What the head of a request proves, decided before its body is read: every
// middleware needs only the head, so a request the chain refuses is refused
// (with the same answer) before the body is read.
httpserver::Admission CheckHead(const EngineState& state, const Chain& chain,
                                const httpserver::Request& head, httpserver::Response& refusal) {
  RequestContext context(head, refusal, state.api, state.identity, *state.executor);
  for (Middleware middleware : chain) {
    Run(middleware, context);
    if (context.aborted()) return httpserver::Admission::kRefused;
  }
  return BudgetOf(context.Get(common::kTokenUserNameKey));
}

// Runs the middleware in order, then the handler unless one aborted.
void RunRoute(const EngineState& state, const Chain& chain, const ContextHandler& handler,
              const httpserver::Request& request, httpserver::Response& response) {
  RequestContext context(request, response, state.api, state.identity, *state.executor);
  for (Middleware middleware : chain) {
    Run(middleware, context);
    if (context.aborted()) return;
  }
  handler(context);
}

// The route run on the I/O thread (see AnswerOn::kMemoryFirst); a refusal
// of the middleware is the same answer a worker would give. The server
// drops the answer when anything in the route wanted to wait.
httpserver::QuickTry QuickTryOf(std::shared_ptr<const EngineState> state, Chain chain,
                                ContextHandler handler) {
  return [state = std::move(state), chain = std::move(chain), handler = std::move(handler)](
             const httpserver::Request& request, httpserver::Response& response) {
    RunRoute(*state, chain, handler, request, response);
    return true;
  };
}

}  // namespace

std::shared_ptr<executor::Executor> NewApiExecutor() {
  return std::make_shared<executor::Executor>(kApiWorkThreads, "api-work", kApiOutlivingWork);
}

httpserver::Routes BuildRoutes(const std::vector<Route>& table, const HandlerFor& handler_for,
                               RouterSettings settings) {
  if (!settings.identity.forwarding) {
    settings.identity.forwarding = common::NewForwardingHttp(settings.identity.proof);
  }
  auto state = std::make_shared<const EngineState>(EngineState{
      .api = settings.api ? std::move(settings.api)
                          : std::shared_ptr<const apiserver::Interface>(apiserver::NewApiServer()),
      .identity = std::move(settings.identity),
      .executor = settings.executor ? std::move(settings.executor) : NewApiExecutor()});
  const bool debug = log::V(5);
  log::Info("API engine mode: {}", debug ? "debug" : "release");
  httpserver::Routes routes;
  for (const Route& route : table) {
    ContextHandler handler = handler_for(route);
    if (!handler) continue;
    std::string path = std::string(kApiPrefix) + route.path;
    if (debug) log::Info("API route {} {}", route.method, path);
    httpserver::QuickTry quick;
    if (route.answer_on == AnswerOn::kMemoryFirst) quick = QuickTryOf(state, route.chain, handler);
    routes.Handle(
        route.method, std::move(path),
        [state, chain = route.chain, handler = std::move(handler)](
            const httpserver::Request& request, httpserver::Response& response) {
          RunRoute(*state, chain, handler, request, response);
        },
        [state, chain = route.chain](const httpserver::Request& head,
                                     httpserver::Response& refusal) {
          return CheckHead(*state, chain, head, refusal);
        },
        std::move(quick));
  }
  return routes;
}

httpserver::Routes SetRouter(const RouteObjects& objects, RouterSettings settings) {
  return BuildRoutes(
      RouteTable(), [&objects](const Route& route) { return route.handler.For(objects); },
      std::move(settings));
}

}  // namespace quellith::router
