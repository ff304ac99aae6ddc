#include "pkg/apiserver/handler/oauth/secret_server.h"

#include <fmt/format.h>

#include "pkg/api/v1/datetime.h"
#include "pkg/api/v1/json.h"
#include "pkg/apiserver/handler/oauth/signing.h"
#include "pkg/apiserver/handler/params/delete_params.h"
#include "pkg/database/oauth_secret/oauth_secret.h"
#include "util/log/log.h"

namespace quellith::oauth {

Outcome SecretAPIServer::Clear() const {
  if (auto cleared = database::Secrets().ClearTable(); !cleared) {
    return std::unexpected(fmt::format("Clear secret from database failed, {}", cleared.error()));
  }
  return {};
}

Outcome SecretAPIServer::Create() const {
  auto key = generateSecretKey();
  if (!key) return ErrorOf(key);
  auto held = database::Secrets().Get({});
  if (!held) {
    return std::unexpected(fmt::format("create secrets to database failed, {}", held.error()));
  }
  database::DBSecret secret;
  secret.Secret = std::move(*key);
  secret.Version = v1::Time::Now().UnixMillis();
  // Tokens find their key by version: two secrets made within one
  // millisecond (or after the clock stepped back) must not share one.
  if (!held->empty() && held->front().Version >= secret.Version) {
    secret.Version = held->front().Version + 1;
  }
  if (auto created = database::Secrets().Create(secret); !created) {
    return std::unexpected(fmt::format("create secrets to database failed, {}", created.error()));
  }
  return {};
}

Outcome SecretAPIServer::Delete(bool force, const DeleteParams& params) const {
  auto deleted = handler::deleteWithParams(
      params, {"secret", "version"}, [force](const std::string& key, const std::string& value) {
        return database::Secrets().Delete(force, {{key, value}});
      });
  if (!deleted) return ErrorOf(deleted);
  return {};
}

Result<SecretListing> SecretAPIServer::Get(const db::Conditions& conditions) const {
  if (!conditions.contains("not-used-secrets")) {
    auto rows = database::Secrets().Get(conditions);
    if (!rows) return ErrorOf(rows);
    return SecretListing(std::move(*rows));
  }
  auto all = database::Secrets().Get({});
  if (!all) return ErrorOf(all);
  if (all->size() < 2) return SecretListing();
  // Listed highest version first.
  const int64_t newest = all->front().Version;
  std::vector<database::DBSecret> unused;
  for (auto& row : *all) {
    if (row.Version != newest && row.Count.value_or(0) <= 0) unused.push_back(std::move(row));
  }
  if (unused.empty()) return SecretListing();
  return SecretListing(std::move(unused));
}

Result<bool> SecretAPIServer::Init() const {
  auto held = database::Secrets().Get({});
  if (!held) {
    return std::unexpected(fmt::format("Init secret key from database failed, {}", held.error()));
  }
  if (!held->empty()) {
    log::Info("Init secret key success, node had secret key, not need to create.");
    return false;
  }
  if (auto created = Create(); !created) {
    return std::unexpected(fmt::format("Init secret key failed, {}", created.error()));
  }
  log::Info("Init system secret key success");
  return true;
}

Outcome SecretAPIServer::Sync(std::vector<database::DBSecret> rows) const {
  for (auto& row : rows) {
    row.ID = 0;
    if (auto synced = database::Secrets().Sync(row); !synced) {
      return std::unexpected(
          fmt::format("Sync secrets to node's database failed, {}", synced.error()));
    }
  }
  return {};
}

}  // namespace quellith::oauth
