#include "pkg/api/v1/validation.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "pkg/api/v1/ipv4.h"
#include "pkg/api/v1/settings.h"
#include "pkg/api/v1/validate.h"
#include "util/result/echo.h"

namespace quellith::v1 {
Outcome ValidationIP(std::string_view ip) {
  if (ip.find('\0') == std::string_view::npos && (IsDottedIPv4(ip) || IsIPv6Text(ip))) return {};
  return std::unexpected(fmt::format("{} is invalid ip address.", Echo(ip)));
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
