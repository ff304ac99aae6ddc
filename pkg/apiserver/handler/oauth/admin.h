// The administrator account that every node bootstraps: user "admin" with
// the initial administrator password, the setting shared by all programs of
// a networking, and a token that never expires.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "util/result/result.h"

namespace quellith::v1 {
struct UserForm;
}

namespace quellith::oauth {

inline constexpr std::string_view kAdminUserName = "admin";

// The administrator's form: user "admin", the initial administrator
// password (settings::AdminPassword) and the lifetime "0". Fails when no
// password is set ("read admin password failed, ...") or when it is not 8 to
// 40 characters long (the length every account's password must have) or
// longer than bcrypt takes (72 bytes); the text never shows the password.
Result<v1::UserForm> AdminUserForm();

// As AdminUserForm, for a given password.
Result<v1::UserForm> AdminUserForm(std::string password);

}  // namespace quellith::oauth
