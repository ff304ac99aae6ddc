#include <fmt/format.h>

#include "cmd/apiserver/app/router/common/validate_token.h"
#include "cmd/apiserver/app/router/interceptor/interceptor.h"
#include "util/restful/envelope.h"

namespace quellith::router::interceptor {
namespace {

void Admit(RequestContext& context, common::ProvenToken proven) {
  context.Set(common::kTokenUserNameKey, std::move(proven.user_name));
  context.Set(common::kTokenKey, std::move(proven.token));
}

}  // namespace

void Token(RequestContext& context) {
  auto proven = common::ValidateToken(context);
  if (!proven) {
    // Clients know a refused token by these first words (restful::PeerErrorKind).
    context.AbortWithError(fmt::format("{}{}", restful::kTokenCheckRefusal, proven.error()));
    return;
  }
  Admit(context, std::move(*proven));
}

}  // namespace quellith::router::interceptor
