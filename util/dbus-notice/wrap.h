// Line wrapping of a notice's body for the desktop's narrow bubbles.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quellith::dbusnotice {

// The width every notice body is wrapped at, in bytes.
inline constexpr std::size_t kWrapWidth = 30;

// Splits `text` into words at runs of Unicode white space (line breaks,
// U+00A0 and U+3000 included) and joins them with single blanks into lines
// of at most `width` bytes of UTF-8, separated by "\n". A word longer than
// the width stands alone on its line, unbroken; text without white space is
// never broken. Leading and trailing white space vanish. Bytes that are not
// valid UTF-8 count as ordinary characters.
std::string wrapText(std::string_view text, std::size_t width);

}  // namespace quellith::dbusnotice
