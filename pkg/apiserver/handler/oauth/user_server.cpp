#include "pkg/apiserver/handler/oauth/user_server.h"

#include <fmt/format.h>

#include "pkg/api/v1/json.h"
#include "pkg/api/v1/types.h"
#include "pkg/apiserver/handler/oauth/admin.h"
#include "pkg/apiserver/handler/oauth/password.h"
#include "pkg/apiserver/handler/params/delete_params.h"
#include "pkg/database/oauth_user/oauth_user.h"
#include "pkg/inside/timestamp.h"
#include "util/log/log.h"

namespace quellith::oauth {

Outcome UserAPIServer::Clear() const {
  if (auto cleared = database::Users().ClearTable(); !cleared) {
    return std::unexpected(fmt::format("Clear user from database failed, {}", cleared.error()));
  }
  return {};
}

Outcome UserAPIServer::Create(const v1::UserForm& form) const {
  auto hash = generatePasswordHash(form.Password);
  if (!hash) return ErrorOf(hash);
  database::DBUser user;
  user.UserName = form.UserName;
  user.PasswordHash = std::move(*hash);
  if (auto created = database::Users().Create(user); !created) {
    return std::unexpected(fmt::format("Create user info to database, {}", created.error()));
  }
  return {};
}

Outcome UserAPIServer::Delete(bool force, const DeleteParams& params) const {
  auto deleted = handler::deleteWithParams(
      params, {"user_name"}, [force](const std::string& key, const std::string& value) {
        return database::Users().Delete(force, {{key, value}});
      });
  if (!deleted) return ErrorOf(deleted);
  return {};
}

Result<UserListing> UserAPIServer::Get(const db::Conditions& conditions) const {
  auto rows = database::Users().Get(conditions);
  if (!rows) return ErrorOf(rows);
  UserListing listing;
  if (conditions.contains("sync")) {
    listing.raw_rows = true;
    listing.rows = std::move(*rows);
    return listing;
  }
  listing.items.reserve(rows->size());
  for (const auto& row : *rows) {
    v1::UserInfo user;
    user.UserName = row.UserName;
    user.Timestamp = inside::RowTimestamp(row.Model);
    listing.items.push_back(std::move(user));
  }
  return listing;
}

Result<bool> UserAPIServer::Init() const {
  auto held = database::Users().Get({{"user_name", std::string(kAdminUserName)}});
  if (!held) {
    return std::unexpected(fmt::format("get user info from database failed, {}", held.error()));
  }
  if (!held->empty()) {
    log::Info(
        "Init system user (brimvale-admin) success, system has this user, not need to create.");
    return false;
  }
  auto form = AdminUserForm();
  if (!form) return ErrorOf(form);
  if (auto created = Create(*form); !created) return ErrorOf(created);
  log::Info("Init system user success.");
  return true;
}

Outcome UserAPIServer::Sync(std::vector<database::DBUser> rows) const {
  for (auto& row : rows) {
    row.ID = 0;
    if (auto synced = database::Users().CreateOrUpdate(row); !synced) {
      return std::unexpected(fmt::format("Sync user info to database failed, {}", synced.error()));
    }
  }
  return {};
}

Outcome UserAPIServer::Update(const v1::UserForm& form) const {
  auto hash = generatePasswordHash(form.Password);
  if (!hash) return ErrorOf(hash);
  database::DBUser user;
  user.UserName = form.UserName;
  user.PasswordHash = std::move(*hash);
  if (auto updated = database::Users().Update(user); !updated) {
    return std::unexpected(
        fmt::format("Update user info from database failed, {}", updated.error()));
  }
  return {};
}

}  // namespace quellith::oauth
