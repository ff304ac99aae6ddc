// Texts a peer sent, cut before they go into a log line or a message.
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace quellith::log {

// At most `max` bytes of the text, then "... (<size> bytes)" when it is
// longer: a reply of megabytes makes a line of a few dozen bytes.
inline std::string Excerpt(std::string_view text, size_t max = 64) {
  if (text.size() <= max) return std::string(text);
  return fmt::format("{}... ({} bytes)", text.substr(0, max), text.size());
}

}  // namespace quellith::log
