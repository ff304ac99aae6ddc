#include <fmt/format.h>

#include "cmd/apiserver/app/router/common/local_account.h"
#include "cmd/apiserver/app/router/roles/handlers.h"
#include "cmd/apiserver/app/router/roles/manager_services.h"
#include "util/result/result.h"

namespace quellith::serverendsideapi {
namespace {

std::function<std::string(std::string_view)> Wrapper(std::string_view prefix) {
  return [prefix = std::string(prefix)](std::string_view cause) {
    return fmt::format("{}, {}", prefix, cause);
  };
}

}  // namespace

ServerRouterHandler::ServerRouterHandler(std::shared_ptr<const Roles> roles,
                                         std::shared_ptr<WrongCodeLimit> limit)
    : roles_(std::move(roles)), limit_(std::move(limit)) {}

void ServerRouterHandler::GetVerificationCode(RequestContext& context) const {
  const std::string peer = context.request().peer_ip;
  // The code is the node's secret: without it only root and the desktop
  // user of the node itself may read it; any other local account is asked
  // for it like another node.
  const bool on_this_node =
      roles_->work.IsThisNode(peer) && router::common::CheckLocalAccount(context).has_value();
  std::optional<std::string> given = context.request().Query("verification-code");
  Serve(context, Wrapper("Get verification code failed"),
        "Call get verification code duration time={}.",
        [roles = roles_, limit = limit_, peer, on_this_node,
         given = std::move(given)] -> Result<std::string> {
          if (!on_this_node) {
            // Refused at once, the right code included, while the address
            // waits out its wrong guesses.
            if (auto refusal = limit->Refused(peer)) {
              const auto seconds = std::chrono::ceil<std::chrono::seconds>(refusal->wait).count();
              if (refusal->whole_server) {
                return std::unexpected(fmt::format(
                    "too many wrong verification codes on this server, please try again in {}s.",
                    seconds));
              }
              return std::unexpected(
                  fmt::format("too many wrong verification codes from {}, please try again in {}s.",
                              peer, seconds));
            }
          }
          auto answer = roles->work.GetVerificationCode(on_this_node, given);
          if (!on_this_node && given) {
            if (answer) {
              limit->Right(peer);
            } else if (answer.error().Is(ErrorKind::kDenied)) {
              limit->Wrong(peer);
              // This route answers a wrong code with the general failure
              // code, not the one of a failed membership check.
              return std::unexpected(Error(answer.error().text()));
            }
          }
          return answer;
        });
}

void ServerRouterHandler::ListEndSideNodesHandler(RequestContext& context) const {
  Serve(context, Wrapper("List end-side nodes failed"),
        "Call list endside nodes handler duration time={}.",
        [roles = roles_] { return roles->work.ListEndSideNodes(); });
}

void ServerRouterHandler::ManageServerServiceHandler(
    router::common::RequestContext& context) const {
  ServeManagerServices(context, roles_, "server", "end-side", "{} server node's service failed, {}",
                       "Call manager server service handler duration time={}.");
}

void ServerRouterHandler::SetVerificationCode(RequestContext& context) const {
  Serve(context, Wrapper("Set verification code failed"),
        "Call set verification code duration time={}.",
        [roles = roles_, given = context.request().Query("verification-code")] {
          return roles->work.SetVerificationCode(given);
        });
}

RoleHandlers NewRoleHandlers(RoleSettings settings, std::shared_ptr<WrongCodeLimit> limit) {
  auto roles = std::make_shared<const Roles>(settings);
  return {.server = std::make_shared<const ServerRouterHandler>(roles, std::move(limit)),
          .end_side = std::make_shared<const EndSideRouterHandler>(roles)};
}

}  // namespace quellith::serverendsideapi
