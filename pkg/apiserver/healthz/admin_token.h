// Fetching an API server's administrator token, which programs send as their
// bearer token when they call routes that need rights on that server.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "util/result/result.h"

namespace quellith::healthz {

// The newest token of "admin" on the API server at `address` (port
// v1::APIServerPort()), proven by the administrator's name and the initial
// administrator password (settings::AdminPassword()). Fails with:
//   - the password setting's error when none is set;
//   - "get tokens resource by api failed, <cause>" for transport and reply
//     errors, including the server's refusal of the password;
//   - "get admin token from database failed." when the reply holds no token;
//   - the codec's error for a reply that does not decode.
// No error text carries the password or the request's query.
Result<std::string> GetAdminOauthToken(std::string_view address);

// As above with the password and the port given.
Result<std::string> GetAdminOauthToken(std::string_view address, std::string_view admin_password,
                                       int port);

}  // namespace quellith::healthz
