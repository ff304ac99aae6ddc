// The accounts of this node (table oauth_user).
#pragma once

#include "pkg/apiserver/handler/oauth/service.h"
#include "util/result/result.h"

namespace quellith::oauth {

class UserAPIServer final : public UserAPIInterface {
 public:
  // Empties the user table: "Clear user from database success."; error
  // "Clear user from database failed, %s".
  Result<std::string> Clear() const override;
  // Stores the form's user with the hash of its password. Result<std::string> "Create
  // user info success."; errors of the hash, and "Create user info to
  // database, %s" (an existing name: "user already exist, not need to
  // create again.").
  Result<std::string> Create(const v1::UserForm& form) const override;
  // Deletes by "user_name" (soft, or for good with force). Result<std::string> "delete
  // users from database success.". The user's token and secrets stay.
  Result<std::string> Delete(bool force, const DeleteParams& params) const override;
  // With the key "sync" (any value): the JSON text of the raw rows,
  // password hashes included. Otherwise the JSON text of a list of
  // UserInfo: name, created and updated time, and the delete time of a
  // soft-deleted row.
  Result<std::string> Get(const db::Conditions& conditions) const override;
  // Creates user "admin" with the initial administrator password when there
  // is none: result "Init system user success.", else "" (an existing
  // administrator keeps its password). Errors "get user info from database
  // failed, %s", those of AdminUserForm and those of Create.
  Result<std::string> Init() const override;
  // Upserts each row by user name (its id cleared); stops at the first
  // failure: "Sync user info to database failed, %s". Result<std::string> "Sync user
  // info to database success.".
  Result<std::string> Sync(std::vector<database::DBUser> rows) const override;
  // Replaces the user's password hash. Result<std::string> "Update user info success.";
  // errors of the hash, and "Update user info from database failed, %s".
  Result<std::string> Update(const v1::UserForm& form) const override;
};

}  // namespace quellith::oauth
