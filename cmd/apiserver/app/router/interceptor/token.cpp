#include <fmt/format.h>

#include <vector>

#include "cmd/apiserver/app/router/common/validate_token.h"
#include "cmd/apiserver/app/router/interceptor/interceptor.h"
#include "pkg/api/v1/json_codec.h"
#include "pkg/api/v1/types.h"
#include "pkg/apiserver/handler/oauth/admin.h"

QL_JSON_INSTANTIATE(std::vector<quellith::v1::Node>);

namespace quellith::router::interceptor {
namespace {

void Admit(RequestContext& context, common::ProvenToken proven) {
  context.Set(common::kTokenUserNameKey, std::move(proven.user_name));
  context.Set(common::kTokenKey, std::move(proven.token));
}

// A non-empty list of nodes, every one of them the socket peer itself.
bool RemovesOnlyItself(const RequestContext& context) {
  const auto& request = context.request();
  if (request.peer_ip.empty()) return false;
  auto nodes = v1::FromJson<std::vector<v1::Node>>(request.body);
  if (!nodes || nodes->empty()) return false;
  for (const v1::Node& node : *nodes) {
    if (node.IP != request.peer_ip) return false;
  }
  return true;
}

}  // namespace

void Token(RequestContext& context) {
  auto proven = common::ValidateToken(context);
  if (!proven) {
    context.AbortWithError(fmt::format("Token interceptor: {}", proven.error()));
    return;
  }
  Admit(context, std::move(*proven));
}

void AdminOrSelfRemoval(RequestContext& context) {
  auto proven = common::ValidateToken(context);
  const bool admin = proven && proven->user_name == oauth::kAdminUserName;
  if (admin || RemovesOnlyItself(context)) {
    if (proven) Admit(context, std::move(*proven));
    return;
  }
  if (!proven) {
    context.AbortWithError(fmt::format("Token interceptor: {}", proven.error()));
    return;
  }
  Admit(context, std::move(*proven));
  Access4Admin(context);  // refuses: the user is not the administrator
}

}  // namespace quellith::router::interceptor
