// Signing secrets and the tokens they sign.
//
// A secret is 32 random bytes written as 64 lowercase hexadecimal
// characters; the HMAC key is the 64 ASCII bytes of that text. Its version
// is the Unix time in milliseconds at which it was made. A token is an HS256
// JSON Web Token with the claims user_name, version (of its secret), iat
// and, for a limited lifetime, exp.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "pkg/database/oauth_secret/oauth_secret.h"
#include "util/crypto/jwt.h"
#include "util/result/result.h"

namespace quellith::oauth {

// A fresh secret text. Fails with "Failed to generate secret key, %s" when
// the random source fails.
Result<std::string> generateSecretKey();

// The newest live secret (highest version): the one that signs new tokens.
// Fails with "get secrets from database failed, %s" or "not found secrets
// from database.".
Result<database::DBSecret> getSecretInfo();

// The secret that signed the live token of `user_name`: "not found old token
// from database." when the user has no token, "not found old secrets from
// database." when that secret is gone; read errors are passed on.
Result<database::DBSecret> getOldSecretInfo(std::string_view user_name);

// Signs a token for the user with the secret text and its version, issued
// at `issued_unix`, expiring `lifetime` seconds later when above 0. Fails
// with "generate token witch version=%v secretKey failed, %s".
Result<std::string> generateTokenWithVersion(std::string_view user_name, std::string_view secret,
                                             int64_t version, int64_t issued_unix,
                                             int64_t lifetime);

// Proves a token against the live secrets of this node (the token table is
// not read) and gives its user name. Fails with "get secrets from database
// failed, %s" or "not found secrets from database." when the node holds no
// secret, else with "parse token error, %s" and the cause (unknown version:
// "not found match secret key for this token in database.", bad signature,
// expired, issued in the future, malformed, no user name).
Result<std::string> parseAndValidateToken(std::string_view token);
// The same proof, giving all the token's claims.
Result<crypto::TokenClaims> parseAndValidateTokenClaims(std::string_view token);

}  // namespace quellith::oauth
