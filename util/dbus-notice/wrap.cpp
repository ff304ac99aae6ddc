#include "util/dbus-notice/wrap.h"

#include <cstdint>
#include <vector>

namespace quellith::dbusnotice {
namespace {

// The Unicode white space: the ASCII controls and blank, NEL, and the
// space separators, line and paragraph separators of the Z categories.
bool IsSpace(char32_t c) {
  switch (c) {
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Decodes the code point at `pos`; its length in bytes goes to `length`.
// A byte that does not start a valid sequence is one character of its own.
char32_t Decode(std::string_view text, std::size_t pos, std::size_t& length) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(pos);
  std::size_t extra = 0;
  char32_t value = 0;
  if (lead < 0x80) {
    length = 1;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    extra = 1;
    value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2;
    value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3;
    value = lead & 0x07;
  } else {
    length = 1;
    return 0xFFFD;
  }
  if (pos + extra >= text.size()) {
    length = 1;
    return 0xFFFD;
  }
  for (std::size_t i = 1; i <= extra; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) {
      length = 1;
      return 0xFFFD;
    }
    value = (value << 6) | (byte(pos + i) & 0x3F);
  }
  length = extra + 1;
  return value;
}

std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t length = 1;
    const bool space = IsSpace(Decode(text, pos, length));
    if (space && start != std::string_view::npos) {
      words.push_back(text.substr(start, pos - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = pos;
    }
    pos += length;
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

}  // namespace

std::string wrapText(std::string_view text, std::size_t width) {
  std::string out;
  std::string line;
  for (std::string_view word : Words(text)) {
    if (!line.empty() && line.size() + 1 + word.size() <= width) {
      line += ' ';
      line += word;
    } else if (!line.empty()) {
      out += line;
      out += '\n';
      line.assign(word);
    } else {
      line.assign(word);
    }
  }
  out += line;
  return out;
}

}  // namespace quellith::dbusnotice
