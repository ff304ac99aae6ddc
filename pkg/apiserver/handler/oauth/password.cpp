#include "pkg/apiserver/handler/oauth/password.h"

#include <fmt/format.h>

#include "pkg/api/v1/types.h"
#include "pkg/database/oauth_user/oauth_user.h"
#include "util/crypto/base64.h"
#include "util/crypto/bcrypt.h"
#include "util/result/echo.h"

namespace quellith::oauth {

namespace {
constexpr int kBcryptCost = 10;
}  // namespace

Result<std::string> generatePasswordHash(std::string_view password) {
  auto hash = crypto::BcryptHash(password, kBcryptCost);
  if (!hash) {
    return std::unexpected(
        fmt::format("generate user password to hash bytes failed, {}", hash.error()));
  }
  return crypto::Base64Encode(*hash);
}

Outcome checkPasswordAndHash(std::string_view stored, std::string_view password) {
  auto hash = crypto::Base64Decode(stored);
  if (!hash) {
    return std::unexpected(fmt::format("decode passwordhash to bytes failed, {}", hash.error()));
  }
  if (auto same = crypto::BcryptCompare(*hash, password); !same) {
    return std::unexpected(fmt::format(
        "check password and passwordhash failed, the store and new password not equal, {}",
        same.error()));
  }
  return {};
}

Outcome CheckUserInfo(const v1::UserForm& form) {
  auto users = database::Users().Get({{"user_name", form.UserName}});
  if (!users) {
    return std::unexpected(fmt::format("get user info from database failed, {}", users.error()));
  }
  if (users->empty()) {
    return std::unexpected(fmt::format(
        "user={} not found from database, please register it before.", Echo(form.UserName)));
  }
  return checkPasswordAndHash(users->front().PasswordHash, form.Password);
}

}  // namespace quellith::oauth
