// The signing secrets of this node (table oauth_secret).
#pragma once

#include "pkg/apiserver/handler/oauth/service.h"
#include "util/result/result.h"

namespace quellith::oauth {

class SecretAPIServer final : public SecretAPIInterface {
 public:
  // Empties the secret table; error "Clear secret from database failed, %s".
  Outcome Clear() const override;
  // Makes a new secret whose version is the current Unix time in milliseconds,
  // or one more than the newest version held when that is not older, so that
  // versions never repeat on this node. errors "Failed to generate secret key,
  // %s" and "create secrets to database failed, %s".
  Outcome Create() const override;
  // Deletes by "secret" and "version" (soft, or for good with force).
  Outcome Delete(bool force, const DeleteParams& params) const override;
  // The raw rows the table's conditions select, secret texts included. With
  // the key "not-used-secrets" (any value): the secrets no token counts on
  // (count absent or 0) other than the newest version, in table order, or
  // none (answered null) when there are none (always so with fewer than two
  // secrets); other conditions are then ignored.
  Result<SecretListing> Get(const db::Conditions& conditions) const override;
  // Makes the node's first secret when it holds none; answers true when it made
  // one (logged as "Init system secret key success"), false when there was
  // nothing to make (nothing made). Errors "Init secret key from database
  // failed, %s" and "Init secret key failed, %s".
  Result<bool> Init() const override;
  // Inserts each row (its id cleared) unless the same secret and version is
  // held; stops at the first failure: "Sync secrets to node's database failed,
  // %s".
  Outcome Sync(std::vector<database::DBSecret> rows) const override;
};

}  // namespace quellith::oauth
