// Password hashes as every node stores and reads them: the bcrypt hash
// ("$2b$", cost 10) of the password's bytes, written in standard Base64
// with padding. Rows travel between nodes, so all nodes must agree on it.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "util/result/result.h"

namespace quellith::v1 {
struct UserForm;
}

namespace quellith::oauth {

// The stored form of a password. A password bcrypt cannot take whole (over
// 72 bytes, or holding a NUL byte) is refused, never truncated: "generate
// user password to hash bytes failed, %s".
Result<std::string> generatePasswordHash(std::string_view password);

// Succeeds when `stored` (the stored form) is the hash of `password`; the
// comparison takes the same time whatever differs. Fails with "decode
// passwordhash to bytes failed, %s" or "check password and passwordhash
// failed, the store and new password not equal, %s".
Outcome checkPasswordAndHash(std::string_view stored, std::string_view password);

// Proves the form's user name and password against the live user row:
// "get user info from database failed, %s" when the read fails, "user=%s not
// found from database, please register it before." when there is no such
// user, else the errors of checkPasswordAndHash.
Outcome CheckUserInfo(const v1::UserForm& form);

}  // namespace quellith::oauth
