#include "pkg/apiserver/handler/oauth/signing.h"

#include <fmt/format.h>

#include <map>

#include "pkg/api/v1/datetime.h"
#include "pkg/database/oauth_token/oauth_token.h"
#include "util/crypto/random.h"

namespace quellith::oauth {
namespace {

constexpr size_t kSecretBytes = 32;

Result<std::vector<database::DBSecret>> AllSecrets() {
  auto secrets = database::Secrets().Get({});
  if (!secrets) {
    return std::unexpected(fmt::format("get secrets from database failed, {}", secrets.error()));
  }
  if (secrets->empty()) return std::unexpected(std::string("not found secrets from database."));
  return std::move(*secrets);
}

}  // namespace

Result<std::string> generateSecretKey() {
  auto key = crypto::RandomHex(kSecretBytes);
  if (!key) return std::unexpected(fmt::format("Failed to generate secret key, {}", key.error()));
  return std::move(*key);
}

Result<database::DBSecret> getSecretInfo() {
  auto secrets = AllSecrets();
  if (!secrets) return ErrorOf(secrets);
  return std::move(secrets->front());
}

Result<database::DBSecret> getOldSecretInfo(std::string_view user_name) {
  auto tokens = database::Tokens().Get({{"user_name", std::string(user_name)}});
  if (!tokens) return ErrorOf(tokens);
  if (tokens->empty()) return std::unexpected(std::string("not found old token from database."));
  auto secrets = database::Secrets().Get({{"version", tokens->front().Version}});
  if (!secrets) return ErrorOf(secrets);
  if (secrets->empty()) return std::unexpected(std::string("not found old secrets from database."));
  return std::move(secrets->front());
}

Result<std::string> generateTokenWithVersion(std::string_view user_name, std::string_view secret,
                                             int64_t version, int64_t issued_unix,
                                             int64_t lifetime) {
  crypto::TokenClaims claims;
  claims.user_name = std::string(user_name);
  claims.version = version;
  claims.issued_at = issued_unix;
  if (lifetime > 0) claims.expires_at = issued_unix + lifetime;
  auto token = crypto::SignToken(claims, secret);
  if (!token) {
    return std::unexpected(fmt::format("generate token witch version={} secretKey failed, {}",
                                       version, token.error()));
  }
  return std::move(*token);
}

Result<std::string> parseAndValidateToken(std::string_view token) {
  auto claims = parseAndValidateTokenClaims(token);
  if (!claims) return ErrorOf(claims);
  return std::move(claims->user_name);
}

Result<crypto::TokenClaims> parseAndValidateTokenClaims(std::string_view token) {
  auto secrets = AllSecrets();
  if (!secrets) return ErrorOf(secrets);
  // Newest first; of two rows with one version the first listed wins.
  std::map<int64_t, std::string> keys;
  for (auto& secret : *secrets) keys.emplace(secret.Version, std::move(secret.Secret));
  auto claims = crypto::VerifyToken(
      token,
      [&keys](int64_t version) -> Result<std::string> {
        auto found = keys.find(version);
        if (found == keys.end()) {
          return std::unexpected(
              std::string("not found match secret key for this token in database."));
        }
        return found->second;
      },
      v1::Time::Now().UnixSeconds());
  if (!claims) return std::unexpected(fmt::format("parse token error, {}", claims.error()));
  return claims;
}

}  // namespace quellith::oauth
