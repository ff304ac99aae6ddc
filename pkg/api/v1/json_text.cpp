#include "pkg/api/v1/json_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace quellith::v1::json_text {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  out += kHex[(code >> 12) & 0xF];
  out += kHex[(code >> 8) & 0xF];
  out += kHex[(code >> 4) & 0xF];
  out += kHex[code & 0xF];
}

// Length of the valid UTF-8 sequence starting at text[i] (not ASCII), or 0
// if invalid.
size_t ValidSequenceLength(std::string_view text, size_t i) {
  const CodePoint decoded = DecodeAt(text, i);
  return decoded.valid ? decoded.length : 0;
}

}  // namespace

CodePoint DecodeAt(std::string_view text, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return {lead, 1, true};
  constexpr CodePoint kInvalid{0xFFFD, 1, false};
  size_t length = 0;
  char32_t min = 0;
  char32_t code = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07, min = 0x10000;
  } else {
    return kInvalid;
  }
  if (i + length > text.size()) return kInvalid;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return kInvalid;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return kInvalid;
  return {code, length, true};
}

void AppendString(std::string& out, std::string_view text) {
  out += '"';
  size_t plain_from = 0;
  auto flush = [&](size_t to) { out.append(text.data() + plain_from, to - plain_from); };
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      const char* escape = nullptr;
      switch (c) {
        case '"':
          escape = "\\\"";
          break;
        case '\\':
          escape = "\\\\";
          break;
        case '\n':
          escape = "\\n";
          break;
        case '\r':
          escape = "\\r";
          break;
        case '\t':
          escape = "\\t";
          break;
        default:
          break;
      }
      if (escape != nullptr) {
        flush(i);
        out += escape;
        plain_from = ++i;
      } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
        flush(i);
        AppendUnicodeEscape(out, c);
        plain_from = ++i;
      } else {
        ++i;
      }
      continue;
    }
    const size_t length = ValidSequenceLength(text, i);
    if (length == 0) {
      flush(i);
      out += "\\ufffd";
      plain_from = ++i;
      continue;
    }
    // U+2028 and U+2029 end lines in JavaScript; keep them escaped.
    if (length == 3 && c == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8) {
      flush(i);
      AppendUnicodeEscape(out, 0x2028 | (static_cast<unsigned char>(text[i + 2]) & 1));
      plain_from = i + 3;
    }
    // U+FFFD is written as the replacement of an invalid byte is, so that a
    // text holding invalid bytes gives the same canonical JSON on every pass.
    if (length == 3 && c == 0xEF && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
        static_cast<unsigned char>(text[i + 2]) == 0xBD) {
      flush(i);
      out += "\\ufffd";
      plain_from = i + 3;
    }
    i += length;
  }
  flush(text.size());
  out += '"';
}

std::string ReplaceInvalidUtf8(std::string_view text) {
  if (IsValidUtf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 16);
  for (size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      out += text[i++];
      continue;
    }
    const size_t length = ValidSequenceLength(text, i);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out.append(text.substr(i, length));
    i += length;
  }
  return out;
}

bool IsValidUtf8(std::string_view text) { return ValidPrefixLength(text) == text.size(); }

size_t ValidPrefixLength(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const size_t length = ValidSequenceLength(text, i);
    if (length == 0) break;
    i += length;
  }
  return i;
}

void AppendDouble(std::string& out, double value) {
  // JSON has no infinities or NaN. Negative zero is written 0: "-0" would
  // read back as the integer 0 and be written 0 the next time, so the
  // canonical text would change between passes.
  if (!std::isfinite(value) || value == 0) {
    out += '0';
    return;
  }
  char buffer[64];
  const double magnitude = std::fabs(value);
  const bool scientific = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
  auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value,
                    scientific ? std::chars_format::scientific : std::chars_format::fixed);
  std::string_view written(buffer, result.ptr - buffer);
  if (scientific) {
    // Write the exponent as e+21 / e-07 -> e-7, as common JSON encoders do.
    const size_t e = written.find('e');
    out.append(written.substr(0, e + 1));
    std::string_view exponent = written.substr(e + 1);
    char sign = '+';
    if (!exponent.empty() && (exponent[0] == '-' || exponent[0] == '+')) {
      sign = exponent[0];
      exponent.remove_prefix(1);
    }
    while (exponent.size() > 1 && exponent[0] == '0') exponent.remove_prefix(1);
    out += sign;
    out.append(exponent);
    return;
  }
  out.append(written);
}

bool EqualsFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace quellith::v1::json_text
