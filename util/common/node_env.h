// The node env file: this node's IP, node type, verification code and
// network cards, as KEY=value lines (see env_file.h for the line rules).
//
// Every function takes the file's path last, defaulting to the one real
// location; only tests pass another.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "util/result/result.h"

namespace quellith::util {

inline constexpr std::string_view kNodeEnvFilePath = "/etc/duzed-quellith/env/duzed-quellith.env";

inline constexpr std::string_view kNodeIpKey = "NODE_IP";
inline constexpr std::string_view kNodeTypeKey = "NODE_TYPE";
inline constexpr std::string_view kVerificationCodeKey = "Verification_Code";
inline constexpr std::string_view kNetworkCardKey = "NETWORK_CARD";

// NODE_IP. Fails with "get node ip from share-quellith.env file failed, <cause>"
// when the file cannot be read, and "get node ip from share-quellith.env file
// failed." when the key is missing or its value empty.
Result<std::string> GetIPFromLocalConfig(std::string_view path = kNodeEnvFilePath);

// NODE_TYPE. Fails with "get node type from share-quellith.env file failed,
// <cause>" (unreadable), "get node type from share-quellith.env file failed."
// (no such line) or "get node_type from share-quellith.env file failed."
// (empty value).
Result<std::string> GetNodeTypeFromLocalConfig(std::string_view path = kNodeEnvFilePath);

// Verification_Code; an empty value is returned as "" (with an info log).
// Fails with "get verification code from share-quellith.env file failed,
// <cause>" (unreadable) or "get verification code from share-quellith.env
// file failed." (no such line).
Result<std::string> GetVerificationCodeFromLocalConfig(std::string_view path = kNodeEnvFilePath);

// NETWORK_CARD split on ",", blanks trimmed from each item (an empty value
// gives one empty item). Fails with "get network card info from
// share-quellith.env file failed, <cause>" (unreadable) or "get network card
// info from share-quellith.env file failed." (no such line).
Result<std::vector<std::string>> GetNetworkCardsFromLocalConfig(
    std::string_view path = kNodeEnvFilePath);

// Rewrite one key with updateConfigKeyValue; failures read
// "modify config file failed, <cause>".
Outcome SetIpToLocalConfig(std::string_view ip, std::string_view path = kNodeEnvFilePath);
Outcome SetNodeTypeToLocalConfig(std::string_view node_type,
                                 std::string_view path = kNodeEnvFilePath);
// On success the text "set verification code success.".
Result<std::string> SetVerificationCodeToLocalConfig(std::string_view code,
                                                     std::string_view path = kNodeEnvFilePath);

}  // namespace quellith::util
