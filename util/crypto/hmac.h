// HMAC through libgcrypt: the one keyed hash of the programs (token
// signatures, the servers' proofs to their peers).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "util/result/result.h"

namespace quellith::crypto {

enum class HmacDigest { kSha256, kSha384, kSha512 };

// The raw HMAC of `data` keyed by the bytes of `key`. Fails only when the
// library does ("HMAC computation failed").
Result<std::string> Hmac(HmacDigest digest, std::string_view key, std::string_view data);

// The raw SHA-256 digest of `data` (32 bytes).
std::string Sha256(std::string_view data);

}  // namespace quellith::crypto
