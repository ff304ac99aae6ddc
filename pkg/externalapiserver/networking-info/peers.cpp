#include "pkg/externalapiserver/networking-info/peers.h"

#include <fmt/format.h>

#include "pkg/api/v1/port.h"
#include "pkg/apiserver/healthz/admin_token.h"
#include "util/settings/admin_password.h"

namespace quellith::networkinginfo {

int PeerSettings::ApiPort() const { return api_port != 0 ? api_port : v1::APIServerPort(); }

Result<healthz::AdminAccess> AdminToken(std::string_view ip, const PeerSettings& peers) {
  std::string password;
  if (peers.admin_password) {
    password = *peers.admin_password;
  } else {
    const auto& setting = settings::AdminPassword();
    if (!setting)
      return std::unexpected(fmt::format("get admin tokens failed, {}", setting.error()));
    password = *setting;
  }
  auto token = healthz::GetAdminAccess(ip, password, peers.ApiPort());
  if (!token) return std::unexpected(fmt::format("get admin tokens failed, {}", token.error()));
  if (token->token.empty()) {
    return std::unexpected(std::string("get admin tokens failed, the token is empty."));
  }
  return token;
}

}  // namespace quellith::networkinginfo
