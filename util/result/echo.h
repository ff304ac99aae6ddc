// How error texts and logs show a value that was refused: a caller may send
// a name of a megabyte, and neither the reply nor the log line should grow
// with it. Every place that echoes a value it refuses goes through Echo.
// A leaf like result.h (standard headers only).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quellith {

// The most bytes of a refused value that a message shows.
inline constexpr std::size_t kMaxEchoBytes = 256;

// The value itself when it has at most `max` bytes; else its first `max`
// bytes (fewer, so as not to end inside a UTF-8 sequence) followed by
// "... (<n> bytes)" with the value's whole length.
inline std::string Echo(std::string_view value, std::size_t max = kMaxEchoBytes) {
  if (value.size() <= max) return std::string(value);
  std::size_t cut = max;
  // Back off over continuation bytes (10xxxxxx), at most three, to the
  // start of the sequence that the limit falls into.
  for (int step = 0; step < 3 && cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80;
       ++step) {
    --cut;
  }
  return std::string(value.substr(0, cut)) + "... (" + std::to_string(value.size()) + " bytes)";
}

}  // namespace quellith
