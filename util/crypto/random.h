// Values drawn from the system's cryptographically secure random source.
#pragma once

#include <expected>
#include <string>

#include "util/result/result.h"

namespace quellith::crypto {

// `bytes` random bytes written as lowercase hexadecimal (two characters per
// byte, high nibble first). Fails when the random source fails.
Result<std::string> RandomHex(size_t bytes);

}  // namespace quellith::crypto
