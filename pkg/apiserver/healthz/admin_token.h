// Fetching an API server's administrator token, which programs send as their
// bearer token when they call routes that need rights on that server.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "util/result/result.h"

namespace quellith::restful {
class PeerProof;
}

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

// As above with the password and the port given. A server on another
// machine first proves that it holds the same password (restful::PeerProof
// made from it), else nothing is sent and the fetch fails with the
// transport's refusal.
Result<std::string> GetAdminOauthToken(std::string_view address, std::string_view admin_password,
                                       int port);

// A peer's administrator token with the proof it was fetched under: the
// calls that carry the token on give `proof` to their clients, so that the
// token goes only where the password went (and on the same connection).
struct AdminAccess {
  std::string token;
  std::shared_ptr<restful::PeerProof> proof;
};

// The token as GetAdminOauthToken(address, admin_password, port) fetches
// it, and its proof.
Result<AdminAccess> GetAdminAccess(std::string_view address, std::string_view admin_password,
                                   int port);

// As above, with the proof (and its kept connections) of the caller.
Result<std::string> GetAdminOauthToken(std::string_view address, std::string_view admin_password,
                                       int port, std::shared_ptr<restful::PeerProof> proof);

}  // namespace quellith::healthz
