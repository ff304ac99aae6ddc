#include "cmd/apiserver/app/router/resources/list_params.h"

#include <fmt/format.h>

#include <array>
#include <string_view>

#include "pkg/api/v1/validation.h"
#include "util/result/echo.h"

namespace quellith::resourceroutes {
namespace {

enum class Check { kNone, kIp, kNodeType, kAllValues, kIgnored };

struct KeyRule {
  std::string_view key;
  bool nodes, devices, tasks;
  Check check;
};

// The key matrix of the three lists.
constexpr std::array kRules = {
    KeyRule{"sync", true, true, true, Check::kNone},
    KeyRule{"ip", true, true, true, Check::kIp},
    KeyRule{"host_ip", false, false, true, Check::kIp},
    KeyRule{"labels", true, true, true, Check::kAllValues},
    KeyRule{"condition", true, true, true, Check::kNone},
    KeyRule{"user-name", true, true, true, Check::kIgnored},
    KeyRule{"deleted_at", true, true, true, Check::kNone},
    KeyRule{"vaild_nodes", true, true, true, Check::kNone},
    KeyRule{"status", true, true, false, Check::kNone},
    KeyRule{"updated_at", true, true, false, Check::kNone},
    KeyRule{"node_type", true, false, false, Check::kNodeType},
    KeyRule{"structured-data", true, false, false, Check::kNone},
    KeyRule{"type", false, true, false, Check::kNone},
    KeyRule{"uuid", false, true, false, Check::kNone},
    KeyRule{"factory", false, true, false, Check::kNone},
    KeyRule{"product", false, true, false, Check::kNone},
    KeyRule{"runtime", false, true, false, Check::kNone},
    KeyRule{"driver_version", false, true, false, Check::kNone},
    KeyRule{"runtime_version", false, true, false, Check::kNone},
    KeyRule{"name", false, false, true, Check::kNone},
    KeyRule{"state", false, false, true, Check::kNone},
    KeyRule{"job_name", false, false, true, Check::kNone},
};

const KeyRule* RuleFor(Kind kind, std::string_view key) {
  for (const KeyRule& rule : kRules) {
    if (rule.key != key) continue;
    const bool accepted = kind == Kind::kNodes     ? rule.nodes
                          : kind == Kind::kDevices ? rule.devices
                                                   : rule.tasks;
    return accepted ? &rule : nullptr;
  }
  return nullptr;
}

Outcome CheckValue(Kind kind, const KeyRule& rule, const std::string& value) {
  if (rule.check == Check::kIp) {
    if (auto valid = v1::ValidationIP(value); !valid) {
      return std::unexpected(fmt::format("validation params {}={} error, {}",
                                         kind == Kind::kTasks ? "host_ip" : "ip", Echo(value),
                                         valid.error()));
    }
  } else if (rule.check == Check::kNodeType) {
    if (auto valid = v1::ValidationNodeType(value); !valid) {
      return std::unexpected(
          fmt::format("validation params node_type={} error, {}", Echo(value), valid.error()));
    }
  }
  return {};
}

}  // namespace

Result<ListParams> ParseGetParams(Kind kind, const restful::QueryValues& query) {
  ListParams params;
  for (const auto& [key, values] : query) {
    const KeyRule* rule = RuleFor(kind, key);
    if (!rule) return std::unexpected(db::UnsupportedParam(key, values));
    if (rule->check == Check::kIgnored) continue;
    if (rule->check == Check::kAllValues) {
      params.conditions[key] = values;
      continue;
    }
    const std::string first = values.empty() ? std::string() : values.front();
    if (auto checked = CheckValue(kind, *rule, first); !checked) {
      return ErrorOf(checked);
    }
    if (key == "sync") params.sync = first == "true";
    params.conditions[key] = {first};
  }
  return params;
}

db::Conditions TableConditions(const router::common::ConditionsParams& conditions) {
  db::Conditions table;
  for (const auto& [key, values] : conditions) {
    if (key == "labels") {
      table.emplace(key, values);
    } else {
      table.emplace(key, values.empty() ? std::string() : values.front());
    }
  }
  return table;
}

}  // namespace quellith::resourceroutes
