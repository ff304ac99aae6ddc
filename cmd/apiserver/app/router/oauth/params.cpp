#include "cmd/apiserver/app/router/oauth/params.h"

#include <algorithm>

#include "pkg/api/v1/json.h"
#include "pkg/api/v1/validate.h"
#include "pkg/database/oauth_secret/oauth_secret.h"
#include "pkg/database/oauth_token/oauth_token.h"
#include "pkg/database/oauth_user/oauth_user.h"

namespace quellith::router::oauth {
namespace {

bool Among(std::initializer_list<std::string_view> keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

}  // namespace

Result<ConditionsParams> parseGetParams(const restful::QueryValues& query,
                                        const ListingKeys& keys) {
  ConditionsParams conditions;
  for (const auto& [key, values] : query) {
    if (Among(keys.kept, key)) {
      conditions[key] = {values.empty() ? std::string() : values.front()};
    } else if (!Among(keys.dropped, key)) {
      return std::unexpected(common::UnsupportedParam(key, values));
    }
  }
  return conditions;
}

Result<ConditionsParams> parseUserGetParams(const restful::QueryValues& query) {
  return parseGetParams(
      query, {.kept = {"sync", "user_name", "deleted_at"}, .dropped = {"ip", "user-name"}});
}

Result<ConditionsParams> parseTokenGetParams(const restful::QueryValues& query) {
  return parseGetParams(query, {.kept = {"name", "sync", "version", "redirect", "user_name",
                                         "deleted_at", "expired_time"},
                                .dropped = {"ip", "token", "user-name", "password"}});
}

Result<ConditionsParams> parseSecretGetParams(const restful::QueryValues& query) {
  return parseGetParams(query, {.kept = {"sync", "version", "deleted_at", "not-used-secrets"},
                                .dropped = {"ip", "user-name"}});
}

Outcome checkDeleteKeys(const ConditionsParams& conditions,
                        std::initializer_list<std::string_view> accepted) {
  for (const auto& [key, values] : conditions) {
    if (!Among(accepted, key)) return std::unexpected(common::UnsupportedParam(key, values));
  }
  return {};
}

db::Conditions ToTableConditions(const ConditionsParams& conditions) {
  db::Conditions table;
  for (const auto& [key, values] : conditions) {
    table.emplace(key, values.empty() ? std::string() : values.front());
  }
  return table;
}

handler::DeleteParams ToDeleteParams(const ConditionsParams& conditions) {
  return handler::DeleteParams(conditions.begin(), conditions.end());
}

Result<v1::UserForm> BindUserForm(std::string_view body) {
  auto form = v1::FromJson<v1::UserForm>(body);
  if (!form) return ErrorOf(form);
  if (auto valid = v1::ValidateStruct(*form); !valid) {
    return ErrorOf(valid);
  }
  return form;
}

template <class Row>
Result<std::vector<Row>> BindRows(std::string_view body) {
  return v1::FromJson<std::vector<Row>>(body);
}

template Result<std::vector<database::DBUser>> BindRows(std::string_view);
template Result<std::vector<database::DBToken>> BindRows(std::string_view);
template Result<std::vector<database::DBSecret>> BindRows(std::string_view);

}  // namespace quellith::router::oauth
