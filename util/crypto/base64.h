// Standard and URL-safe Base64 (RFC 4648).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "util/result/result.h"

namespace quellith::crypto {

// Standard alphabet with '=' padding.
std::string Base64Encode(std::string_view bytes);
// Reads standard Base64 with padding; fails on any other character or a
// malformed length.
Result<std::string> Base64Decode(std::string_view text);

// URL-safe alphabet without padding, as JSON Web Tokens use it.
std::string Base64UrlEncode(std::string_view bytes);
Result<std::string> Base64UrlDecode(std::string_view text);

}  // namespace quellith::crypto
