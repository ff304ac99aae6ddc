// Who may do what on the account routes, beyond the middleware's proof of
// the caller. The administrator reads password hashes and deletes any
// account; any other user changes and deletes only its own. Nobody deletes
// the administrator's account or token: every program proves the
// administrator's password and fetches that token.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "cmd/apiserver/app/router/common/conditions.h"
#include "util/result/result.h"

namespace quellith::router::oauth {

// The raw user rows (password hashes included) are for the administrator
// only.
Outcome AllowRawUserRows(std::string_view caller);

// A password is replaced only by its own user or the administrator.
Outcome AllowUserUpdate(std::string_view caller, std::string_view user_name);

// Users delete: every "user_name" value is the caller's own name (any name
// for the administrator), and never "admin".
Outcome AllowUserDelete(std::string_view caller, const common::ConditionsParams& conditions);

// Tokens delete: every "user_name" value as above, every "name" value the
// caller's own token name ("<user>-token"), and never the administrator's.
Outcome AllowTokenDelete(std::string_view caller, const common::ConditionsParams& conditions);

}  // namespace quellith::router::oauth
