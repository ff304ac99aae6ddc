#include "cmd/apiserver/app/engine.h"

#include "cmd/apiserver/app/router/alert/handlers.h"
#include "cmd/apiserver/app/router/oauth/handlers.h"
#include "cmd/apiserver/app/router/router.h"

namespace quellith::apiserver_app {

httpserver::Limits ApiListenerLimits() {
  return {.max_header_bytes = 64 * 1024,
          .max_body_bytes = 32 * 1024 * 1024,
          .max_bodies_in_flight = 256 * 1024 * 1024,
          .max_connections = 512,
          .workers = 64,
          .header_timeout = std::chrono::seconds(10),
          .body_timeout = std::chrono::seconds(60),
          .write_timeout = std::chrono::seconds(30),
          .idle_timeout = std::chrono::seconds(15)};
}

httpserver::Routes NewApiRoutes() {
  // Each group joins once its handler object is built.
  router::RouteHandlers handlers;
  handlers.users = std::make_shared<router::oauth::userRouterHandler>();
  handlers.tokens = std::make_shared<router::oauth::tokenRouterHandler>();
  handlers.secrets = std::make_shared<router::oauth::secretRouterHandler>();
  handlers.alert = std::make_shared<router::alert::alertRouterHandler>();
  return router::SetRouter(handlers);
}

std::expected<std::unique_ptr<httpserver::Server>, std::string> StartApiListener(
    std::string_view address, std::function<void()> on_done) {
  return httpserver::Server::Start(NewApiRoutes(), address, "api-listen", ApiListenerLimits(),
                                   std::move(on_done));
}

}  // namespace quellith::apiserver_app
