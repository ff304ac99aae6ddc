#include "util/common/node_env.h"

#include <fmt/format.h>

#include "util/common/env_file.h"
#include "util/log/log.h"

namespace quellith::util {
namespace {

// The line of `key`, or the fixed failure of `what` ("node ip", ...).
Result<std::string> FindLine(std::string_view path, std::string_view key, std::string_view what) {
  auto line = GetContentWithKeywordFromFile(std::string(path), key);
  if (!line) {
    return std::unexpected(
        fmt::format("get {} from share-quellith.env file failed, {}", what, line.error()));
  }
  if (line->empty()) {
    return std::unexpected(fmt::format("get {} from share-quellith.env file failed.", what));
  }
  return line;
}

Outcome Modify(std::string_view path, std::string_view key, std::string_view value) {
  auto updated = updateConfigKeyValue(std::string(path), key, value);
  if (!updated) {
    return std::unexpected(fmt::format("modify config file failed, {}", updated.error()));
  }
  return {};
}

}  // namespace

Result<std::string> GetIPFromLocalConfig(std::string_view path) {
  auto line = FindLine(path, kNodeIpKey, "node ip");
  if (!line) return ErrorOf(line);
  std::string value = EnvLineValue(*line);
  if (value.empty()) {
    return std::unexpected(std::string("get node ip from share-quellith.env file failed."));
  }
  return value;
}

Result<std::string> GetNodeTypeFromLocalConfig(std::string_view path) {
  auto line = FindLine(path, kNodeTypeKey, "node type");
  if (!line) return ErrorOf(line);
  std::string value = EnvLineValue(*line);
  if (value.empty()) {
    return std::unexpected(std::string("get node_type from share-quellith.env file failed."));
  }
  return value;
}

Result<std::string> GetVerificationCodeFromLocalConfig(std::string_view path) {
  auto line = FindLine(path, kVerificationCodeKey, "verification code");
  if (!line) return ErrorOf(line);
  std::string value = EnvLineValue(*line);
  if (value.empty()) log::Info("get verification code from local file failed, code not been set.");
  return value;
}

Result<std::vector<std::string>> GetNetworkCardsFromLocalConfig(std::string_view path) {
  auto line = FindLine(path, kNetworkCardKey, "network card info");
  if (!line) return ErrorOf(line);
  const std::string value = EnvLineValue(*line);
  std::vector<std::string> cards;
  for (size_t start = 0;;) {
    const size_t comma = value.find(',', start);
    std::string_view item = std::string_view(value).substr(
        start, comma == std::string::npos ? std::string::npos : comma - start);
    const size_t first = item.find_first_not_of(" \t");
    item = first == std::string_view::npos
               ? std::string_view{}
               : item.substr(first, item.find_last_not_of(" \t") - first + 1);
    cards.emplace_back(item);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return cards;
}

Outcome SetIpToLocalConfig(std::string_view ip, std::string_view path) {
  return Modify(path, kNodeIpKey, ip);
}

Outcome SetNodeTypeToLocalConfig(std::string_view node_type, std::string_view path) {
  return Modify(path, kNodeTypeKey, node_type);
}

Result<std::string> SetVerificationCodeToLocalConfig(std::string_view code, std::string_view path) {
  auto modified = Modify(path, kVerificationCodeKey, code);
  if (!modified) return ErrorOf(modified);
  return std::string("set verification code success.");
}

}  // namespace quellith::util
