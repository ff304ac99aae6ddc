// The role and service management shared by both manager-services routes.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cmd/apiserver/app/router/roles/frame.h"
#include "cmd/apiserver/app/router/roles/roles.h"

namespace quellith::serverendsideapi {

using router::common::RequestContext;

// The refusal of a reset from `current` that does not name `target` as the
// new node type; none when it does.
std::optional<std::string> RoleChangeRefusal(const httpserver::Request& request,
                                             std::string_view current, std::string_view target);

// A route of a node of type `current`: "reset" switches it to `target`,
// every other action keeps `current`. `wrapper` has two "{}": the action
// and the cause.
void ServeManagerServices(RequestContext& context, std::shared_ptr<const Roles> roles,
                          std::string_view current, std::string_view target,
                          std::string_view wrapper, std::string_view duration_line);

}  // namespace quellith::serverendsideapi
