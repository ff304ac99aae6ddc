// Access tokens: compact JSON Web Tokens signed with HMAC (HS256).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/result/result.h"

namespace quellith::crypto {

struct TokenClaims {
  std::string user_name;
  int64_t version = 0;                // version of the signing secret
  int64_t issued_at = 0;              // "iat", Unix seconds
  std::optional<int64_t> expires_at;  // "exp", Unix seconds; absent: never expires
};

// The HS256 token of the claims, keyed by the bytes of `key`. Fails when the
// user name is not valid UTF-8 text (a JSON claim cannot hold it: "sign
// token failed, the user name is not valid UTF-8 text") or when the HMAC
// computation fails.
Result<std::string> SignToken(const TokenClaims& claims, std::string_view key);

// Gives the key for a secret version, or an error when none is known.
using KeyForVersion = std::function<Result<std::string>(int64_t version)>;

// Proves a token: three Base64url segments, an HMAC algorithm (HS256, HS384
// or HS512; anything else is refused), a numeric "version" claim whose key
// `key_for_version` knows, a matching signature (compared in constant time),
// a present "exp" not before `now_unix`, an "iat" not after it, and a string
// "user_name". Fails with the cause; never throws.
Result<TokenClaims> VerifyToken(std::string_view token, const KeyForVersion& key_for_version,
                                int64_t now_unix);

// The "exp" claim of a token, read without proving it: for a holder of a
// token it was given, to know when to ask for a new one (never to admit
// anyone). nullopt when the token has no numeric "exp" or is malformed.
std::optional<int64_t> UnprovenExpiry(std::string_view token);

// The SHA-256 digest of a token (32 bytes): a name for a token that does not
// give the token away, under which a server may keep what proving it found.
std::string TokenDigest(std::string_view token);

}  // namespace quellith::crypto
