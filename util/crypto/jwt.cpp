#include "util/crypto/jwt.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>

#include "util/crypto/base64.h"
#include "util/crypto/equal.h"
#include "util/crypto/hmac.h"

namespace quellith::crypto {
namespace {

using Json = nlohmann::json;

// The hash of an "alg" value, none for one not supported.
std::optional<HmacDigest> DigestFor(std::string_view alg) {
  if (alg == "HS256") return HmacDigest::kSha256;
  if (alg == "HS384") return HmacDigest::kSha384;
  if (alg == "HS512") return HmacDigest::kSha512;
  return std::nullopt;
}

// A JSON number claim as whole seconds (or a version), if present and numeric.
std::optional<int64_t> NumberClaim(const Json& claims, const char* name) {
  auto it = claims.find(name);
  if (it == claims.end() || !it->is_number()) return std::nullopt;
  if (it->is_number_float()) {
    const double value = it->get<double>();
    if (!std::isfinite(value) || std::fabs(value) > 9.2e18) return std::nullopt;
    return static_cast<int64_t>(value);
  }
  if (it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
    return std::nullopt;
  }
  return it->get<int64_t>();
}

// The positions of a token's two dots, when it has exactly three segments.
std::optional<std::pair<size_t, size_t>> Split(std::string_view token) {
  const size_t first = token.find('.');
  const size_t second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  return std::pair{first, second};
}

}  // namespace

std::optional<int64_t> UnprovenExpiry(std::string_view token) {
  auto split = Split(token);
  if (!split) return std::nullopt;
  const auto [first, second] = *split;
  auto claims_text = Base64UrlDecode(token.substr(first + 1, second - first - 1));
  if (!claims_text) return std::nullopt;
  const Json claims = Json::parse(*claims_text, nullptr, false);
  if (!claims.is_object()) return std::nullopt;
  return NumberClaim(claims, "exp");
}

Result<std::string> SignToken(const TokenClaims& claims, std::string_view key) {
  Json body = {
      {"user_name", claims.user_name}, {"version", claims.version}, {"iat", claims.issued_at}};
  if (claims.expires_at) body["exp"] = *claims.expires_at;
  std::string payload;
  try {
    payload = body.dump();
  } catch (const Json::type_error&) {
    // The writer refuses invalid UTF-8; replacing it would sign a name
    // other than the one asked for.
    return std::unexpected("sign token failed, the user name is not valid UTF-8 text");
  }
  const std::string signing_input =
      Base64UrlEncode(R"({"alg":"HS256","typ":"JWT"})") + "." + Base64UrlEncode(payload);
  auto signature = Hmac(HmacDigest::kSha256, key, signing_input);
  if (!signature) return ErrorOf(signature);
  return signing_input + "." + Base64UrlEncode(*signature);
}

Result<TokenClaims> VerifyToken(std::string_view token, const KeyForVersion& key_for_version,
                                int64_t now_unix) {
  auto split = Split(token);
  if (!split) return std::unexpected("token contains an invalid number of segments");
  const auto [first, second] = *split;
  auto header_text = Base64UrlDecode(token.substr(0, first));
  auto claims_text = Base64UrlDecode(token.substr(first + 1, second - first - 1));
  auto signature = Base64UrlDecode(token.substr(second + 1));
  if (!header_text || !claims_text || !signature)
    return std::unexpected("token is malformed: bad base64");

  const Json header = Json::parse(*header_text, nullptr, false);
  const Json claims = Json::parse(*claims_text, nullptr, false);
  if (!header.is_object() || !claims.is_object())
    return std::unexpected("token is malformed: bad JSON");

  auto alg = header.find("alg");
  const std::optional<HmacDigest> digest =
      (alg != header.end() && alg->is_string()) ? DigestFor(alg->get<std::string>()) : std::nullopt;
  if (!digest) return std::unexpected("signing method (alg) is unavailable");

  const auto version = NumberClaim(claims, "version");
  if (!version) return std::unexpected("not found match secret key for this token in database.");
  auto key = key_for_version(*version);
  if (!key) return ErrorOf(key);

  auto expected = Hmac(*digest, *key, token.substr(0, second));
  if (!expected) return ErrorOf(expected);
  if (!ConstantTimeEqual(*expected, *signature)) {
    return std::unexpected("signature is invalid");
  }

  TokenClaims out;
  out.version = *version;
  if (claims.contains("exp")) {
    out.expires_at = NumberClaim(claims, "exp");
    if (!out.expires_at) return std::unexpected("token has an invalid exp claim");
    if (now_unix > *out.expires_at) return std::unexpected("token is expired");
  }
  if (claims.contains("iat")) {
    const auto issued = NumberClaim(claims, "iat");
    if (!issued) return std::unexpected("token has an invalid iat claim");
    if (now_unix < *issued) return std::unexpected("token used before issued");
    out.issued_at = *issued;
  }
  auto user = claims.find("user_name");
  if (user == claims.end() || !user->is_string())
    return std::unexpected("token has no user_name claim");
  out.user_name = user->get<std::string>();
  return out;
}

std::string TokenDigest(std::string_view token) { return Sha256(token); }

}  // namespace quellith::crypto
