#include <fmt/format.h>

#include "cmd/apiserver/app/router/common/validate_token.h"
#include "cmd/apiserver/app/router/interceptor/interceptor.h"
#include "pkg/api/v1/types.h"
#include "pkg/apiserver/facade.h"
#include "pkg/apiserver/handler/oauth/admin.h"
#include "pkg/apiserver/handler/oauth/password.h"
#include "util/restful/envelope.h"

namespace quellith::router::interceptor {

void Access4Admin(RequestContext& context) {
  const std::string user = context.Get(common::kTokenUserNameKey).value_or("");
  if (user == oauth::kAdminUserName) return;
  context.AbortWithError(fmt::format(
      "Access4Admin interceptor: {} cannot access this resources, only admin allow to use this "
      "api.",
      user));
}

void Access4User(RequestContext& context) {
  const auto& request = context.request();
  if (auto token = request.Query("token")) {
    auto user = context.api().TokenAPI().Validate(*token);
    if (!user) {
      context.AbortWithError(fmt::format("{}{}", restful::kTokenListingRefusal, user.error()));
      return;
    }
    context.Set(common::kTokenUserNameKey, std::move(*user));
    return;
  }
  // A member forwards the caller's token this way.
  if (!request.Header("Authorization").value_or("").empty()) {
    auto proven = common::ValidateToken(context);
    if (!proven) {
      context.AbortWithError(fmt::format("{}{}", restful::kTokenListingRefusal, proven.error()));
      return;
    }
    context.Set(common::kTokenUserNameKey, std::move(proven->user_name));
    context.Set(common::kTokenKey, std::move(proven->token));
    return;
  }
  constexpr std::string_view kFailed =
      "Access4User interceptor: validate user's certification failed, ";
  auto user = request.Query("user-name");
  if (!user) {
    context.AbortWithError(fmt::format("{}please input params \"user-name\".", kFailed));
    return;
  }
  auto password = request.Query("password");
  if (!password) {
    context.AbortWithError(fmt::format("{}please input params \"password\".", kFailed));
    return;
  }
  auto checked = oauth::CheckUserInfo(v1::UserForm{.UserName = *user, .Password = *password});
  if (!checked) {
    context.AbortWithError(fmt::format("{}{}", kFailed, checked.error()));
    return;
  }
  context.Set(common::kTokenUserNameKey, std::move(*user));
}

}  // namespace quellith::router::interceptor
