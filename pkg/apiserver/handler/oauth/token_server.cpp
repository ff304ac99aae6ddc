#include "pkg/apiserver/handler/oauth/token_server.h"

#include <fmt/format.h>

#include "pkg/api/v1/datetime.h"
#include "pkg/api/v1/json.h"
#include "pkg/api/v1/types.h"
#include "pkg/apiserver/handler/oauth/admin.h"
#include "pkg/apiserver/handler/oauth/check_cache.h"
#include "pkg/apiserver/handler/oauth/lifetime.h"
#include "pkg/apiserver/handler/oauth/password.h"
#include "pkg/apiserver/handler/oauth/signing.h"
#include "pkg/apiserver/handler/params/delete_params.h"
#include "pkg/database/oauth_secret/oauth_secret.h"
#include "pkg/database/oauth_token/oauth_token.h"
#include "pkg/database/oauth_user/oauth_user.h"
#include "pkg/inside/tokens.h"
#include "util/log/log.h"

namespace quellith::oauth {
namespace {

Outcome CountOnSecret(std::string_view action, int64_t version) {
  if (auto counted = database::Secrets().UpdateQuoteCount(action, version); !counted) {
    return std::unexpected(fmt::format("update secret quota count failed, {}", counted.error()));
  }
  return {};
}

// Removes one soft-deleted token row for good and lowers the count of its
// secret once, only when this call removed the row. A token whose secret
// is gone has no count to keep: its row is removed all the same.
Outcome RemoveDeletedToken(const database::DBToken& row) {
  auto secret = database::Secrets().Get({{"version", row.Version}});
  if (!secret) return ErrorOf(secret);
  auto removed = database::Tokens().RemoveDeleted(row.ID);
  if (!removed) return ErrorOf(removed);
  if (!*removed || secret->empty()) return {};
  return CountOnSecret("delete", row.Version);
}

// The forced delete of one condition: only rows already soft-deleted.
Outcome updateSecretsQuoteCountForDeleteTokens(const std::string& key, const std::string& value) {
  auto rows = database::Tokens().Get({{key, value}, {"deleted_at", std::string()}});
  if (!rows) return ErrorOf(rows);
  if (rows->empty()) return std::unexpected(std::string("not found old token from database."));
  for (const auto& row : *rows) {
    if (auto removed = RemoveDeletedToken(row); !removed) return removed;
  }
  return {};
}

// The full proof of a token: its signature and claims against the live
// secrets, and its user's live row.
Result<crypto::TokenClaims> ProveToken(const std::string& token) {
  auto claims = parseAndValidateTokenClaims(token);
  if (!claims) return claims;
  // A signature outlives its account: deleting a user must end its access
  // at once, whatever lifetime its token was given. One lookup by the
  // indexed user name.
  auto rows = database::Users().Get({{"user_name", claims->user_name}});
  if (!rows) {
    return std::unexpected(fmt::format("get user info from database failed, {}", rows.error()));
  }
  if (rows->empty()) {
    return Failure(ErrorKind::kDenied,
                   fmt::format("the user {} of this token does not exist.", claims->user_name));
  }
  return claims;
}

Outcome deleteTokens(bool force, const std::string& key, const std::string& value) {
  if (!force) return database::Tokens().Delete(false, {{key, value}});
  return updateSecretsQuoteCountForDeleteTokens(key, value);
}

}  // namespace

Result<database::DBToken> makeToken(const v1::UserForm& form, std::string_view action) {
  if (auto proven = CheckUserInfo(form); !proven) return ErrorOf(proven);
  const std::string lifetime_text =
      form.TokenExpiredTime.empty() ? std::string(kDefaultTokenLifetime) : form.TokenExpiredTime;
  auto secret = action == "update" ? getOldSecretInfo(form.UserName) : getSecretInfo();
  if (!secret) return ErrorOf(secret);
  auto lifetime = parseTokenExpiredDurationTime(lifetime_text);
  if (!lifetime) return ErrorOf(lifetime);

  const int64_t now = v1::Time::Now().UnixSeconds();
  auto expiry = genExpiredTimeUnix(now, *lifetime);
  if (!expiry) return ErrorOf(expiry);
  auto token =
      generateTokenWithVersion(form.UserName, secret->Secret, secret->Version, now, *lifetime);
  if (!token) return ErrorOf(token);

  database::DBToken row;
  row.Name = fmt::format("{}-{}", form.UserName, "token");
  row.UserName = form.UserName;
  row.Version = secret->Version;
  row.Token = std::move(*token);
  if (*lifetime > 0) {
    row.DurationTime = lifetime_text;
    row.ExpiredTime = *expiry;
  } else {
    row.DurationTime = std::string("0");
  }
  return row;
}

TokenAPIServer::TokenAPIServer() : checks_(std::make_shared<TokenCheckCache>()) {}

Outcome TokenAPIServer::Clear() const {
  if (auto cleared = database::Tokens().ClearTable(); !cleared) {
    return std::unexpected(fmt::format("Clear token from database failed, {}", cleared.error()));
  }
  return {};
}

Outcome TokenAPIServer::Create(const v1::UserForm& form) const {
  auto row = makeToken(form, "create");
  if (!row) return ErrorOf(row);
  if (auto created = database::Tokens().Create(*row); !created) return ErrorOf(created);
  if (auto counted = CountOnSecret("create", row->Version); !counted) {
    return ErrorOf(counted);
  }
  return {};
}

Outcome TokenAPIServer::Delete(bool force, const DeleteParams& params) const {
  auto deleted = handler::deleteWithParams(
      params, {"name", "user_name"}, [force](const std::string& key, const std::string& value) {
        return deleteTokens(force, key, value);
      });
  if (!deleted) return ErrorOf(deleted);
  return {};
}

Result<TokenListing> TokenAPIServer::Get(const db::Conditions& conditions) const {
  auto rows = database::Tokens().Get(conditions);
  if (!rows) return ErrorOf(rows);
  TokenListing listing;
  if (conditions.contains("sync")) {
    listing.raw_rows = true;
    listing.rows = std::move(*rows);
    return listing;
  }
  listing.items.reserve(rows->size());
  for (const auto& row : *rows) listing.items.push_back(inside::ConvertDBToken2Token(row));
  return listing;
}

Result<bool> TokenAPIServer::Init() const {
  auto held = database::Tokens().Get({{"user_name", std::string(kAdminUserName)}});
  if (!held) {
    return std::unexpected(fmt::format("get token info from database failed, {}", held.error()));
  }
  if (!held->empty()) {
    log::Info("Init system token success, system has admin token, not need to create.");
    return false;
  }
  auto form = AdminUserForm();
  if (!form) return ErrorOf(form);
  if (auto created = Create(*form); !created) return ErrorOf(created);
  log::Info("Init system token success.");
  return true;
}

Outcome TokenAPIServer::Sync(std::vector<database::DBToken> rows) const {
  for (auto& row : rows) {
    row.ID = 0;
    if (auto synced = database::Tokens().Sync(row); !synced) {
      return std::unexpected(fmt::format("Sync tokens to nodes failed, {}", synced.error()));
    }
  }
  return {};
}

Outcome TokenAPIServer::Update(const v1::UserForm& form) const {
  auto row = makeToken(form, "update");
  if (!row) return ErrorOf(row);
  if (auto updated = database::Tokens().Update(*row); !updated) return ErrorOf(updated);
  return {};
}

Result<std::string> TokenAPIServer::Validate(const std::string& token) const {
  return checks_->Check(token, v1::Time::Now().UnixSeconds(),
                        [&token] { return ProveToken(token); });
}

}  // namespace quellith::oauth
