// Texts a peer sent, cut before they go into a log line or a message.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "util/result/echo.h"

namespace quellith::log {

// At most `max` bytes of the text, then "... (<size> bytes)" when it is
// longer: a reply of megabytes makes a line of a few dozen bytes. The cut
// and its mark are Echo's, with a shorter default.
inline std::string Excerpt(std::string_view text, size_t max = 64) { return Echo(text, max); }

}  // namespace quellith::log
