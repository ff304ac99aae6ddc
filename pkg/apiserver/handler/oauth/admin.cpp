#include "pkg/apiserver/handler/oauth/admin.h"

#include <fmt/format.h>

#include "pkg/api/v1/types.h"
#include "pkg/api/v1/validate.h"
#include "util/crypto/bcrypt.h"
#include "util/settings/admin_password.h"

namespace quellith::oauth {

Result<v1::UserForm> AdminUserForm() {
  const auto& password = settings::AdminPassword();
  if (!password) return ErrorOf(password);
  return AdminUserForm(*password);
}

Result<v1::UserForm> AdminUserForm(std::string password) {
  v1::UserForm form{.UserName = std::string(kAdminUserName),
                    .Password = std::move(password),
                    .TokenExpiredTime = std::string("0")};
  // The same rule as the account routes, so that the administrator can
  // always prove itself there.
  if (!v1::ValidateStruct(form)) {
    return std::unexpected(
        std::string("the administrator password is refused: it must be 8 to 40 characters long"));
  }
  if (form.Password.size() > crypto::kBcryptMaxPasswordBytes) {
    return std::unexpected(
        fmt::format("the administrator password is refused: it must be at most {} bytes long",
                    crypto::kBcryptMaxPasswordBytes));
  }
  return form;
}

}  // namespace quellith::oauth
