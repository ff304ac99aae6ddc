// The client's home configuration: which API server a user works against
// and the token of the user's account there.
#pragma once

#include <expected>
#include <string>
#include <tuple>

#include "pkg/api/v1/fields.h"
#include "pkg/api/v1/port.h"
#include "util/result/result.h"

namespace quellith::cli::homeconfig {

// Every API server listens here; a record without a port means it.
inline constexpr int kDefaultPort = v1::kDefaultAPIServerPort;

// One YAML mapping; the keys, in this order when written: server, port,
// userName, token (empty ones left out).
struct BrimConfig {
  using Self = BrimConfig;
  static constexpr v1::YamlKeys kYamlKeys = v1::YamlKeys::kJsonKey;
  std::string Server;    // an IPv4 or IPv6 literal
  int Port = 0;          // 0 (absent): kDefaultPort
  std::string UserName;  // written by the config commands, read by none
  std::string Token;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(Server, "server"), QL_FIELD(Port, "port"),
                      QL_FIELD(UserName, "userName"), QL_FIELD(Token, "token")};
  }
  friend bool operator==(const BrimConfig&, const BrimConfig&) = default;
};

// The YAML document of the record. Fails with the writer's error.
Result<std::string> EncodeBrimConfig(const BrimConfig& config);

// The record of a YAML document; unknown keys are ignored. Fails with the
// reader's error (a port that is no integer, a document that is no mapping).
Result<BrimConfig> DecodeBrimConfig(std::string_view text);

}  // namespace quellith::cli::homeconfig
