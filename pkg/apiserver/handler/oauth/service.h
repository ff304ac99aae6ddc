// The account services of the API server: users with bcrypt password
// hashes, HS256 access tokens and the secrets that sign them. Each service
// is a stateless object over its table; the database is the only state, so
// any number of request threads may use them at once.
//
// A write answers only whether it was done (the routes word the reply); a
// listing answers the rows or records it found (the routes encode them, see
// list_reply.h); on error there is no result. The bootstrap
// (`Init`) answers whether it created anything.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pkg/api/v1/types.h"
#include "pkg/apiserver/handler/params/delete_params.h"
#include "util/db/conditions.h"
#include "util/result/result.h"

namespace quellith::v1 {
struct DBUser;
struct DBToken;
struct DBSecret;
}  // namespace quellith::v1

namespace quellith::database {
using DBUser = v1::DBUser;
using DBToken = v1::DBToken;
using DBSecret = v1::DBSecret;
}  // namespace quellith::database

namespace quellith::oauth {

// Delete conditions as the routes pass them: each key with its values.
using DeleteParams = handler::DeleteParams;

// What a listing of users or tokens found: the table rows as stored (the
// caller asked with "sync") or the records that users see.
template <class Row, class Item>
struct AccountListing {
  bool raw_rows = false;
  std::vector<Row> rows;    // with raw_rows
  std::vector<Item> items;  // without
};
using UserListing = AccountListing<database::DBUser, v1::UserInfo>;
using TokenListing = AccountListing<database::DBToken, v1::Token>;
// The secrets found; none at all (answered as null) when the caller asked
// for the secrets no longer in use and there are none.
using SecretListing = std::optional<std::vector<database::DBSecret>>;

class SecretAPIInterface {
 public:
  virtual ~SecretAPIInterface() = default;
  virtual Outcome Clear() const = 0;
  virtual Outcome Create() const = 0;
  virtual Outcome Delete(bool force, const DeleteParams& params) const = 0;
  virtual Result<SecretListing> Get(const db::Conditions& conditions) const = 0;
  virtual Result<bool> Init() const = 0;
  virtual Outcome Sync(std::vector<database::DBSecret> rows) const = 0;
};

class UserAPIInterface {
 public:
  virtual ~UserAPIInterface() = default;
  virtual Outcome Clear() const = 0;
  virtual Outcome Create(const v1::UserForm& form) const = 0;
  virtual Outcome Delete(bool force, const DeleteParams& params) const = 0;
  virtual Result<UserListing> Get(const db::Conditions& conditions) const = 0;
  virtual Result<bool> Init() const = 0;
  virtual Outcome Sync(std::vector<database::DBUser> rows) const = 0;
  virtual Outcome Update(const v1::UserForm& form) const = 0;
};

class TokenAPIInterface {
 public:
  virtual ~TokenAPIInterface() = default;
  virtual Outcome Clear() const = 0;
  virtual Outcome Create(const v1::UserForm& form) const = 0;
  virtual Outcome Delete(bool force, const DeleteParams& params) const = 0;
  virtual Result<TokenListing> Get(const db::Conditions& conditions) const = 0;
  virtual Result<bool> Init() const = 0;
  virtual Outcome Sync(std::vector<database::DBToken> rows) const = 0;
  virtual Outcome Update(const v1::UserForm& form) const = 0;
  // Proves a bearer token; the result is the user name it names.
  virtual Result<std::string> Validate(const std::string& token) const = 0;
};

}  // namespace quellith::oauth
