// The access tokens of this node (table oauth_token): one per user, signed
// by a secret of the node (see signing.h).
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "pkg/apiserver/handler/oauth/service.h"
#include "util/result/result.h"

namespace quellith::oauth {

class TokenCheckCache;

// Issues the token row of the form's user (package step, shared by Create
// and Update; `action` is "create" or "update"):
//   1. CheckUserInfo (its error unchanged);
//   2. the signing secret: "create" the newest secret, "update" the secret
//      of the user's current token, so a re-issued token keeps its version;
//   3. the lifetime of TokenExpiredTime ("" is "30d", "0" never expires);
//   4. the row: name "<user>-token", user name, version, token text; with a
//      lifetime above 0 the lifetime text and the expiry (issue time plus
//      the lifetime, whole seconds, local zone); else "0" and no expiry.
Result<database::DBToken> makeToken(const v1::UserForm& form, std::string_view action);

class TokenAPIServer final : public TokenAPIInterface {
 public:
  TokenAPIServer();
  // Empties the token table; error "Clear token from database failed, %s".
  Outcome Clear() const override;
  // Issues and stores the user's token, then counts it on its secret. errors of
  // makeToken, of the table ("user's token already exist, not need to create
  // again.": the count is left alone) and "update secret quota count failed,
  // %s" (the token row stays).
  Outcome Create(const v1::UserForm& form) const override;
  // Deletes by "name" and "user_name". Softly: the live rows. With force: only
  // rows already soft-deleted are removed (never a live one), each lowering its
  // secret's count once; none matching fails with "not found old token from
  // database.".
  Outcome Delete(bool force, const DeleteParams& params) const override;
  // With the key "sync" (any value): the raw rows. Otherwise a list of Token.
  Result<TokenListing> Get(const db::Conditions& conditions) const override;
  // Creates the never-expiring token of user "admin" when it has none; answers
  // true when it made one (logged as "Init system token success."), false when
  // there was nothing to make. Errors "get token info from database failed,
  // %s", those of AdminUserForm and of Create.
  Result<bool> Init() const override;
  // Stores each row (its id cleared) by the table's sync rule; stops at the
  // first failure: "Sync tokens to nodes failed, %s". Counts are left alone.
  Outcome Sync(std::vector<database::DBToken> rows) const override;
  // Re-issues the user's token with its old secret and the form's lifetime and
  // writes it over the user's token row.
  Outcome Update(const v1::UserForm& form) const override;
  // The user name of a valid token (see parseAndValidateToken) whose user
  // still has a live row in the user table; else "the user <name> of this
  // token does not exist." (kDenied), or "get user info from database
  // failed, <cause>". An admission is kept and given again while it holds
  // (see check_cache.h), so that a token presented again costs no store
  // read beyond the stores' change counts; every refusal is the full
  // proof's.
  Result<std::string> Validate(const std::string& token) const override;

 private:
  std::shared_ptr<TokenCheckCache> checks_;
};

}  // namespace quellith::oauth
