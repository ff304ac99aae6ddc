#include "cmd/apiserver/app/router/common/validate_token.h"

#include "pkg/apiserver/facade.h"

namespace quellith::router::common {

Result<std::string> getTokenStringFromContext(const RequestContext& context) {
  const std::string header = context.request().Header("Authorization").value_or("");
  if (header.empty()) {
    return std::unexpected(std::string(
        "authorization is nil, please input token, http header\"Authorization: Bearer <token>\"."));
  }
  const size_t blank = header.find(' ');
  if (blank == std::string::npos || header.find(' ', blank + 1) != std::string::npos) {
    return std::unexpected(std::string(
        "authorization input format is error, input format must be \"Authorization: Bearer "
        "<token>\"."));
  }
  return header.substr(blank + 1);
}

Result<ProvenToken> ValidateToken(const RequestContext& context) {
  auto token = getTokenStringFromContext(context);
  if (!token) return ErrorOf(token);
  auto user = context.api().TokenAPI().Validate(*token);
  if (!user) return ErrorOf(user);
  return ProvenToken{.user_name = std::move(*user), .token = std::move(*token)};
}

}  // namespace quellith::router::common
