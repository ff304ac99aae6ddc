// bcrypt password hashes ("$2b$" modular-crypt text, 60 characters).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "util/result/result.h"

namespace quellith::crypto {

// bcrypt takes at most this many password bytes; longer ones are refused
// rather than silently truncated.
inline constexpr size_t kBcryptMaxPasswordBytes = 72;

// Hashes the password with a fresh random salt at the given cost. Fails on a
// password longer than 72 bytes or holding a NUL byte, or when the crypt
// library fails.
Result<std::string> BcryptHash(std::string_view password, int cost = 10);

// Succeeds when `hash` is the bcrypt hash of `password`; compares in constant
// time. Fails with the reason (mismatch, malformed hash, refused password).
Outcome BcryptCompare(std::string_view hash, std::string_view password);

}  // namespace quellith::crypto
