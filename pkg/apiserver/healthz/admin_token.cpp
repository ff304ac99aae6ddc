#include "pkg/apiserver/healthz/admin_token.h"

#include "pkg/api/v1/json_codec.h"
#include "pkg/api/v1/port.h"
#include "pkg/clientset/listing.h"
#include "pkg/clientset/paths.h"
#include "pkg/clientset/resource_client.h"
#include "util/restful/peer_proof.h"
#include "util/settings/admin_password.h"

namespace quellith::healthz {

namespace {

// The part of a token row that this fetch reads.
struct TokenRow {
  using Self = TokenRow;
  std::string Token;
  static constexpr auto Fields() { return std::tuple{QL_FIELD(Token, "token")}; }
};

constexpr std::string_view kNoToken = "get admin token from database failed.";

}  // namespace

}  // namespace quellith::healthz

QL_JSON_INSTANTIATE(quellith::healthz::TokenRow);

namespace quellith::healthz {

Result<std::string> GetAdminOauthToken(std::string_view address) {
  const auto& password = settings::AdminPassword();
  if (!password) return ErrorOf(password);
  return GetAdminOauthToken(address, *password, v1::APIServerPort());
}

Result<std::string> GetAdminOauthToken(std::string_view address, std::string_view admin_password,
                                       int port) {
  return GetAdminOauthToken(address, admin_password, port,
                            std::make_shared<restful::PeerProof>(admin_password));
}

Result<AdminAccess> GetAdminAccess(std::string_view address, std::string_view admin_password,
                                   int port) {
  AdminAccess access{.proof = std::make_shared<restful::PeerProof>(admin_password)};
  auto token = GetAdminOauthToken(address, admin_password, port, access.proof);
  if (!token) return ErrorOf(token);
  access.token = std::move(*token);
  return access;
}

Result<std::string> GetAdminOauthToken(std::string_view address, std::string_view admin_password,
                                       int port, std::shared_ptr<restful::PeerProof> proof) {
  clientset::ResourceClient server;
  server.address = std::string(address);
  server.port = port;
  server.proof = std::move(proof);
  auto data = server.WithResourceType("tokens").WithAPIBasePath("tokens").Get(
      {{"sync", "true"},
       {"user-name", "admin"},
       {"user_name", "admin"},
       {"password", admin_password}});
  if (!data) return ErrorOf(data);
  if (data->empty()) return std::unexpected(std::string(kNoToken));
  auto text = clientset::JsonText(*data);
  if (!text) return ErrorOf(text);
  auto raw_rows = clientset::ArrayRows(*text);
  if (!raw_rows) return ErrorOf(raw_rows);
  auto rows = clientset::DecodeRows<TokenRow>(*raw_rows);
  if (!rows) return ErrorOf(rows);
  if (rows->empty() || rows->front().Token.empty()) {
    return std::unexpected(std::string(kNoToken));
  }
  return std::move(rows->front().Token);
}

}  // namespace quellith::healthz
