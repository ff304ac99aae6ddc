#include "pkg/api/v1/validation.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "pkg/api/v1/settings.h"
#include "pkg/api/v1/validate.h"
#include "util/result/echo.h"

namespace quellith::v1 {
namespace {

// Four dot-separated decimal parts of 1 to 3 digits, each at most 255,
// without a leading zero.
bool IsIPv4(std::string_view text) {
  int parts = 0;
  size_t i = 0;
  while (true) {
    size_t digits = 0;
    int value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
      value = value * 10 + (text[i] - '0');
      ++digits;
      ++i;
    }
    if (digits == 0 || digits > 3 || value > 255) return false;
    if (digits > 1 && text[i - digits] == '0') return false;
    ++parts;
    if (i == text.size()) return parts == 4;
    if (text[i] != '.' || parts == 4) return false;
    ++i;
  }
}

// The text form of an IPv6 address, embedded IPv4 tail included; a zone
// ("%eth0") or prefix length makes it invalid.
bool IsIPv6(std::string_view text) {
  if (text.find(':') == std::string_view::npos) return false;
  if (text.find_first_of("%/") != std::string_view::npos) return false;
  // The IPv4 tail, if any, must pass the stricter dotted-decimal rule.
  const size_t last_colon = text.rfind(':');
  const std::string_view tail = text.substr(last_colon + 1);
  if (tail.find('.') != std::string_view::npos && !IsIPv4(tail)) return false;
  const std::string copy(text);  // inet_pton reads up to a NUL
  in6_addr address{};
  return inet_pton(AF_INET6, copy.c_str(), &address) == 1;
}

}  // namespace

Outcome ValidationIP(std::string_view ip) {
  if (ip.find('\0') == std::string_view::npos && (IsIPv4(ip) || IsIPv6(ip))) return {};
  return std::unexpected(fmt::format("{} is invalid ip address.", Echo(ip)));
}

std::optional<std::array<uint8_t, 4>> ParseIPv4(std::string_view ip) {
  if (ip.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string copy(ip);
  if (IsIPv4(ip)) {
    in_addr address{};
    if (inet_pton(AF_INET, copy.c_str(), &address) != 1) return std::nullopt;
    std::array<uint8_t, 4> bytes{};
    std::memcpy(bytes.data(), &address.s_addr, 4);
    return bytes;
  }
  if (!IsIPv6(ip)) return std::nullopt;
  in6_addr address{};
  if (inet_pton(AF_INET6, copy.c_str(), &address) != 1 || !IN6_IS_ADDR_V4MAPPED(&address)) {
    return std::nullopt;
  }
  std::array<uint8_t, 4> bytes{};
  std::memcpy(bytes.data(), address.s6_addr + 12, 4);
  return bytes;
}

Outcome Validation(std::string_view node_ip, std::string_view node_type) {
  if (node_ip.empty()) {
    return std::unexpected(std::string("param node-ip is nil, please input --node-ip params."));
  }
  if (auto valid = ValidationIP(node_ip); !valid) return valid;
  if (node_type.empty()) return {};
  return ValidationNodeType(node_type);
}

Outcome ValidationNodeType(std::string_view node_type) {
  if (node_type == kNodeTypeServer || node_type == kNodeTypeEndSide) return {};
  return std::unexpected(
      fmt::format("your input --node-type={} error, node type must in [\"server\", "
                  "\"end-side\"], please check.",
                  Echo(node_type)));
}

Outcome ValidationNodeAffinity(const Labels& affinity) {
  const auto& keys = AffinityKeys();
  for (const auto& [key, value] : affinity) {
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
      return std::unexpected(std::string("Unknown node's affinity key, please check."));
    }
  }
  return {};
}

Outcome ValidateAlertEmail(const std::string& sender, const std::string& token,
                           const std::optional<std::vector<std::string>>& receivers,
                           const std::vector<std::string>& cc, const std::string& server,
                           int port) {
  AlertEmail email;
  email.Sender = sender;
  email.EmailToken = token;
  email.Receviers = receivers;
  email.CcReceviers = cc;
  email.Server = server;
  email.Port = port;
  auto valid = ValidateStruct(email);
  if (!valid) return std::unexpected("validate alert email error, " + valid.error());
  return {};
}

Outcome ValidateRequestAmounts(const ResourceSets& requests) {
  auto check = [](const std::optional<Quantity>& amount, const std::string& field) -> Outcome {
    if (amount && amount->Cmp(Quantity()) < 0) {
      return std::unexpected(
          fmt::format("requests.{} must not be negative: {}", field, amount->String()));
    }
    return {};
  };
  for (auto [amount, field] :
       {std::pair{&requests.CPU, "cpu"}, std::pair{&requests.Memory, "memory"},
        std::pair{&requests.Storage, "storage"}}) {
    if (auto checked = check(*amount, field); !checked) return checked;
  }
  for (size_t i = 0; i < requests.Devices.size(); ++i) {
    const DeviceInfo& device = requests.Devices[i];
    if (auto checked = check(device.Core, fmt::format("devices[{}].core", i)); !checked) {
      return checked;
    }
    if (auto checked = check(device.DeviceMemory, fmt::format("devices[{}].deviceMemory", i));
        !checked) {
      return checked;
    }
  }
  return {};
}

}  // namespace quellith::v1
