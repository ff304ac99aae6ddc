// Integers given as URL query values.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "util/result/result.h"

namespace quellith::util {

// A decimal integer with an optional sign and nothing else. Failures:
// "parsing \"<text>\": invalid syntax", or "parsing \"<text>\": value out of
// range" past the 64-bit range.
Result<int64_t> ParseQueryInt(std::string_view text);

}  // namespace quellith::util
