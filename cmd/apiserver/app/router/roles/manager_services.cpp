#include <fmt/format.h>

#include "cmd/apiserver/app/router/roles/manager_services.h"
#include "util/result/result.h"

namespace quellith::serverendsideapi {

std::optional<std::string> RoleChangeRefusal(const httpserver::Request& request,
                                             std::string_view current, std::string_view target) {
  auto given = request.Query("node-type");
  if (!given) return "reset node's node-type failed, please input params node-type.";
  if (*given != target) {
    return fmt::format(
        "reset node's node-type failed, your current node-type={}, cannot change it to {}, only "
        "change it to {}",
        current, *given, target);
  }
  return std::nullopt;
}

void ServeManagerServices(RequestContext& context, std::shared_ptr<const Roles> roles,
                          std::string_view current, std::string_view target,
                          std::string_view wrapper, std::string_view duration_line) {
  const auto& request = context.request();
  auto action = request.Query("action");
  std::string shown = action.value_or("");
  auto wrap = [&](std::string_view cause) {
    return fmt::format(fmt::runtime(wrapper), shown, cause);
  };
  std::optional<std::string> refusal;
  std::string node_type(current);
  if (!action) {
    refusal = "please input params action=(open、close or reset).";
  } else if (*action == "reset") {
    refusal = RoleChangeRefusal(request, current, target);
    node_type = target;
  }
  // The device check stops at the request's deadline rather than running on
  // (and holding the device library) after the reply has gone.
  const auto deadline = context.deadline.value_or(router::common::Deadline::max());
  Serve(context, wrap, duration_line,
        [roles = std::move(roles), action = shown, node_type, refusal, deadline,
         check = request.Query("check-device").value_or("")]() -> Result<std::string> {
          if (refusal) return Failure(ErrorKind::kInvalid, *refusal);
          return roles->work.ManagerServices(action, "", node_type, check, deadline);
        });
}

}  // namespace quellith::serverendsideapi
