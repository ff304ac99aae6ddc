// The bearer token of a request, proved.
#pragma once

#include <expected>
#include <string>

#include "cmd/apiserver/app/router/common/context.h"
#include "util/result/result.h"

namespace quellith::router::common {

struct ProvenToken {
  std::string user_name;
  std::string token;
};

// Reads "Authorization: <word> <token>" and validates the token with the
// token service. The first word is not examined. Fails with
// "authorization is nil, please input token, http header\"Authorization:
// Bearer <token>\"." (absent or empty), "authorization input format is
// error, input format must be \"Authorization: Bearer <token>\"." (not two
// parts when split on single blanks) or the service's error.
Result<ProvenToken> ValidateToken(const RequestContext& context);

// The header step alone: the token text, or the first two errors above.
Result<std::string> getTokenStringFromContext(const RequestContext& context);

}  // namespace quellith::router::common
