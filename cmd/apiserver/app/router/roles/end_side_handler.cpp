#include <fmt/format.h>

#include "cmd/apiserver/app/router/roles/handlers.h"
#include "cmd/apiserver/app/router/roles/manager_services.h"

namespace quellith::serverendsideapi {

EndSideRouterHandler::EndSideRouterHandler(std::shared_ptr<const Roles> roles)
    : roles_(std::move(roles)) {}

void EndSideRouterHandler::ConnectNetworkingHandler(RequestContext& context) const {
  const auto& request = context.request();
  Serve(
      context,
      [](std::string_view cause) {
        return fmt::format("Connect networking node failed, {}", cause);
      },
      "Call connect networking duration time={}.",
      [roles = roles_, connect = request.Query("connect-ip").value_or(""),
       code_given = request.Query("verification-code"),
       disconnect = request.Query("disconnect-ip").value_or("")] {
        return roles->work.ConnectOrDisconnectNetworkingNodes(connect, code_given, disconnect);
      });
}

void EndSideRouterHandler::ListServerNodesHandler(RequestContext& context) const {
  const auto deadline = context.deadline.value_or(router::common::Deadline::max());
  Serve(
      context,
      [](std::string_view cause) { return fmt::format("List server nodes failed, {}", cause); },
      "Call list server nodes duration time={}.",
      [roles = roles_, deadline] { return roles->work.ListServerNodes(deadline); });
}

void EndSideRouterHandler::ManageEndSideServiceHandler(
    router::common::RequestContext& context) const {
  ServeManagerServices(context, roles_, "end-side", "server",
                       "{} end-side node's service failed, {}",
                       "Call manager endside service handler duration time={}.");
}

}  // namespace quellith::serverendsideapi
