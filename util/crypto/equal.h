// Comparison of secrets.
#pragma once

#include <string_view>

namespace quellith::crypto {

// True when `a` and `b` hold the same bytes. For equal lengths the time
// taken does not depend on where the bytes differ, so that a caller
// cannot learn a secret from how long a wrong guess took; the length
// itself is not hidden.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

}  // namespace quellith::crypto
