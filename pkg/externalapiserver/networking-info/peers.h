// How the user interface's operations reach other nodes' API servers.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/apiserver/healthz/admin_token.h"
#include "util/result/result.h"

namespace quellith::networkinginfo {

struct PeerSettings {
  // The API port of every node; 0: the process's (v1::APIServerPort()).
  int api_port = 0;
  // nullopt: the process's administrator password setting.
  std::optional<std::string> admin_password;

  int ApiPort() const;
};

// The administrator token of the API server at `ip`, with the proof that
// server gave (the clients that carry the token ask it too). Fails with
// "get admin tokens failed, <cause>" (an empty token included).
Result<healthz::AdminAccess> AdminToken(std::string_view ip, const PeerSettings& peers);

}  // namespace quellith::networkinginfo
