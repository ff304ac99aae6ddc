#include "pkg/api/v1/validation.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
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

namespace {

// A byte that may stand in the local part of an address as written without
// quotes: letters, digits, the marks RFC 5322 allows there, and the bytes
// of non-ASCII UTF-8 text.
bool LocalPartByte(unsigned char c) {
  if (c >= 0x80 || std::isalnum(c)) return true;
  return std::strchr("!#$%&'*+-/=?^_`{|}~.", c) != nullptr && c != '\0';
}

// One label of a domain name: 1 to 63 bytes of letters, digits, hyphens
// (not first or last) and non-ASCII UTF-8 bytes.
bool DomainLabel(std::string_view label) {
  if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
    return false;
  }
  return std::all_of(label.begin(), label.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x80 || std::isalnum(byte) || byte == '-';
  });
}

// The first control character of `text` (C0, DEL, or C1 written in UTF-8 as
// C2 80 to C2 9F), or bidirectional embedding, override or isolate control
// (U+202A to U+202E, E2 80 AA to E2 80 AE; U+2066 to U+2069, E2 81 A6 to
// E2 81 A9), if any: those reorder what a terminal or a desktop shows, so
// that "bidi<U+202E>gnp.exe" shows as "bidiexe.png".
std::optional<unsigned> FirstControl(std::string_view text) {
  auto byte = [&](size_t at) {
    return at < text.size() ? static_cast<unsigned char>(text[at]) : 0u;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned c = byte(i);
    if (c < 0x20 || c == 0x7F) return c;
    if (c == 0xC2 && byte(i + 1) >= 0x80 && byte(i + 1) <= 0x9F) return byte(i + 1);
    if (c == 0xE2 && byte(i + 1) == 0x80 && byte(i + 2) >= 0xAA && byte(i + 2) <= 0xAE) {
      return 0x2000 + (byte(i + 2) - 0x80);
    }
    if (c == 0xE2 && byte(i + 1) == 0x81 && byte(i + 2) >= 0xA6 && byte(i + 2) <= 0xA9) {
      return 0x2040 + (byte(i + 2) - 0x80);
    }
  }
  return std::nullopt;
}

}  // namespace

Outcome ValidationMailAddress(std::string_view field, std::string_view address) {
  const size_t at = address.rfind('@');
  bool valid = address.size() <= 254 && at != std::string_view::npos && at > 0 && at <= 64;
  if (valid) {
    const std::string_view local = address.substr(0, at);
    valid = local.front() != '.' && local.back() != '.' &&
            local.find("..") == std::string_view::npos &&
            std::all_of(local.begin(), local.end(),
                        [](char c) { return LocalPartByte(static_cast<unsigned char>(c)); });
  }
  if (valid) {
    std::string_view domain = address.substr(at + 1);
    valid = !domain.empty();
    while (valid && !domain.empty()) {
      const size_t dot = domain.find('.');
      valid = DomainLabel(domain.substr(0, dot));
      domain = dot == std::string_view::npos ? std::string_view() : domain.substr(dot + 1);
      if (dot != std::string_view::npos && domain.empty()) valid = false;
    }
  }
  if (valid) return {};
  return std::unexpected(
      fmt::format("{} \"{}\" is not an e-mail address.", field, Echo(address)));
}

Outcome ValidateNameText(std::string_view field, std::string_view text) {
  if (auto control = FirstControl(text)) {
    return std::unexpected(fmt::format(
        "{} holds the control character U+{:04X}, which names cannot hold.", field, *control));
  }
  return {};
}

Outcome ValidateName(std::string_view field, std::string_view name) {
  if (auto valid = ValidateNameText(field, name); !valid) return valid;
  if (name.find(',') != std::string_view::npos) {
    return std::unexpected(fmt::format(
        "{} holds \",\", which names cannot hold (lists of names are split at \",\").", field));
  }
  return {};
}

Outcome ValidateNameMap(std::string_view field, const Labels& map) {
  for (const auto& [key, value] : map) {
    if (auto valid = ValidateNameText(fmt::format("{} key", field), key); !valid) return valid;
    if (auto valid = ValidateNameText(fmt::format("{}[{}]", field, Echo(key)), value); !valid) {
      return valid;
    }
  }
  return {};
}

Outcome ValidateObjectNames(const ObjectMeta& meta) {
  if (auto valid = ValidateName("metadata.name", meta.Name); !valid) return valid;
  if (auto valid = ValidateNameMap("metadata.labels", meta.Labels); !valid) return valid;
  return ValidateNameMap("metadata.taints", meta.Taints);
}

Outcome ValidateJobNames(const Job& job) {
  if (auto valid = ValidateObjectNames(job.ObjectMeta); !valid) return valid;
  const JobSpec& spec = job.Spec;
  if (auto valid = ValidateNameText("spec.model", spec.Model); !valid) return valid;
  for (size_t i = 0; i < spec.Restrictions.size(); ++i) {
    const std::string field = fmt::format("spec.restrictions[{}].conditions", i);
    if (auto valid = ValidateNameMap(field, spec.Restrictions[i].Conditions); !valid) return valid;
  }
  if (auto valid = ValidateNameMap("spec.tolerations", spec.Tolerations); !valid) return valid;
  if (auto valid = ValidateNameMap("spec.affinity", spec.Affinity); !valid) return valid;
  if (!spec.Requests) return {};
  for (size_t i = 0; i < spec.Requests->Devices.size(); ++i) {
    const auto& device = spec.Requests->Devices[i];
    const std::string field = fmt::format("spec.requests.devices[{}]", i);
    if (auto valid = ValidateNameText(field + ".type", device.Type); !valid) return valid;
    if (auto valid = ValidateNameText(field + ".factory", device.Factory); !valid) return valid;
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
  return ValidateAlertEmailValues(sender, receivers.value_or(std::vector<std::string>{}), cc,
                                  port);
}

Outcome ValidateAlertEmailValues(const std::optional<std::string>& sender,
                                 const std::vector<std::string>& receivers,
                                 const std::vector<std::string>& cc, int port) {
  constexpr std::string_view kFailed = "validate alert email error, ";
  // Port 0 stands for the default mail port.
  if (port < 0 || port > 65535) {
    return std::unexpected(fmt::format(
        "{}port {} is out of range, it must be 1 to 65535 (0 for the default).", kFailed, port));
  }
  auto check = [&](std::string_view field, std::string_view address) -> Outcome {
    if (auto checked = ValidationMailAddress(field, address); !checked) {
      return std::unexpected(std::string(kFailed) + checked.error());
    }
    return {};
  };
  if (sender) {
    if (auto checked = check("sender", *sender); !checked) return checked;
  }
  for (const auto& receiver : receivers) {
    if (auto checked = check("receiver", receiver); !checked) return checked;
  }
  for (const auto& copy : cc) {
    if (auto checked = check("cc receiver", copy); !checked) return checked;
  }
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
