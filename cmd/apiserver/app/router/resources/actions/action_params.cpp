#include "cmd/apiserver/app/router/resources/actions/action_params.h"

#include <array>
#include <string_view>

namespace quellith::router::actions {
namespace {

constexpr std::array<std::string_view, 8> kSingleValueKeys = {
    "kind", "name", "action", "synced", "field_path", "resource_version", "limit", "condition",
};

bool IsSingleValueKey(std::string_view key) {
  for (std::string_view known : kSingleValueKeys) {
    if (key == known) return true;
  }
  return false;
}

}  // namespace

Result<db::Conditions> parseGetParams(const restful::QueryValues& query) {
  db::Conditions conditions;
  for (const auto& [key, values] : query) {
    if (key == "sync") continue;  // every listing is answered here
    if (key == "content") {
      conditions.emplace(key, values);
    } else if (IsSingleValueKey(key)) {
      if (!values.empty()) conditions.emplace(key, values.front());
    } else {
      return std::unexpected(db::UnsupportedParam(key, values));
    }
  }
  return conditions;
}

}  // namespace quellith::router::actions
