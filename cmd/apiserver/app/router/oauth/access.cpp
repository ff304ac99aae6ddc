#include "cmd/apiserver/app/router/oauth/access.h"

#include <fmt/format.h>

#include "pkg/apiserver/handler/oauth/admin.h"
#include "util/result/echo.h"

namespace quellith::router::oauth {
namespace {

using quellith::oauth::kAdminUserName;

std::string TokenNameOf(std::string_view user) { return fmt::format("{}-token", user); }

std::string Unproven() { return "no proven user, please input a valid token."; }

// Every value of `key` must be `own` (any value for the administrator) and
// none may be `protected_value`.
Outcome OnlyOwn(std::string_view caller, const common::ConditionsParams& conditions,
                std::string_view key, std::string_view own, std::string_view protected_value) {
  auto found = conditions.find(std::string(key));
  if (found == conditions.end()) return {};
  for (const auto& value : found->second) {
    if (value == protected_value) {
      return std::unexpected(fmt::format(
          "{}={} belongs to the administrator and cannot be deleted.", key, Echo(value)));
    }
    if (caller != kAdminUserName && value != own) {
      return std::unexpected(fmt::format(
          "user={} can only delete its own rows, not {}={}, only admin can delete others.", caller,
          key, Echo(value)));
    }
  }
  return {};
}

}  // namespace

Outcome AllowRawUserRows(std::string_view caller) {
  if (caller == kAdminUserName) return {};
  return std::unexpected(fmt::format(
      "user={} cannot read users with params \"sync\", only admin allow to read them.", caller));
}

Outcome AllowUserUpdate(std::string_view caller, std::string_view user_name) {
  if (caller.empty()) return std::unexpected(Unproven());
  if (caller == kAdminUserName || caller == user_name) return {};
  return std::unexpected(fmt::format(
      "user={} can only update its own account, not user={}, only admin can update others.", caller,
      user_name));
}

Outcome AllowUserDelete(std::string_view caller, const common::ConditionsParams& conditions) {
  if (caller.empty()) return std::unexpected(Unproven());
  return OnlyOwn(caller, conditions, "user_name", caller, kAdminUserName);
}

Outcome AllowTokenDelete(std::string_view caller, const common::ConditionsParams& conditions) {
  if (caller.empty()) return std::unexpected(Unproven());
  if (auto users = OnlyOwn(caller, conditions, "user_name", caller, kAdminUserName); !users) {
    return users;
  }
  return OnlyOwn(caller, conditions, "name", TokenNameOf(caller), TokenNameOf(kAdminUserName));
}

}  // namespace quellith::router::oauth
