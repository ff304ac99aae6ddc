// The accounts of this node (table oauth_user).
#pragma once

#include "pkg/apiserver/handler/oauth/service.h"
#include "util/result/result.h"

namespace quellith::oauth {

class UserAPIServer final : public UserAPIInterface {
 public:
  // Empties the user table; error "Clear user from database failed, %s".
  Outcome Clear() const override;
  // Stores the form's user with the hash of its password. errors of the hash,
  // and "Create user info to database, %s" (an existing name: "user already
  // exist, not need to create again.").
  Outcome Create(const v1::UserForm& form) const override;
  // Deletes by "user_name" (soft, or for good with force). The user's token and
  // secrets stay.
  Outcome Delete(bool force, const DeleteParams& params) const override;
  // With the key "sync" (any value): the raw rows, password hashes included.
  // Otherwise a list of UserInfo: name, created and updated time, and the
  // delete time of a soft-deleted row.
  Result<UserListing> Get(const db::Conditions& conditions) const override;
  // Creates user "admin" with the initial administrator password when there is
  // none; answers true when it made one (logged as "Init system user
  // success."), false when there was nothing to make (an existing administrator
  // keeps its password). Errors "get user info from database failed, %s", those
  // of AdminUserForm and those of Create.
  Result<bool> Init() const override;
  // Upserts each row by user name (its id cleared); stops at the first failure:
  // "Sync user info to database failed, %s".
  Outcome Sync(std::vector<database::DBUser> rows) const override;
  // Replaces the user's password hash. errors of the hash, and "Update user
  // info from database failed, %s".
  Outcome Update(const v1::UserForm& form) const override;
};

}  // namespace quellith::oauth
