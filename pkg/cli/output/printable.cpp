#include "pkg/cli/output/printable.h"

#include <fmt/format.h>

#include <utility>

namespace quellith::cli::output {
namespace {

// The code point of the control character starting at `i` and its length in
// bytes; length 0 when none starts there.
std::pair<unsigned, size_t> ControlAt(std::string_view text, size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x20 || c == 0x7F) return {c, 1};
  if (c == 0xC2 && i + 1 < text.size()) {
    const auto next = static_cast<unsigned char>(text[i + 1]);
    if (next >= 0x80 && next <= 0x9F) return {next, 2};
  }
  return {0, 0};
}

}  // namespace

std::string EscapeControls(std::string_view text, ControlEscape style) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto [code, length] = ControlAt(text, i);
    const bool kept = (style == ControlEscape::kJson && code < 0x20) ||
                      (style == ControlEscape::kMessage && code == '\n');
    if (length == 0 || kept) {
      out += text[i++];
      continue;
    }
    out += style != ControlEscape::kJson && code < 0x80 ? fmt::format("\\x{:02x}", code)
                                                        : fmt::format("\\u{:04x}", code);
    i += length;
  }
  return out;
}

}  // namespace quellith::cli::output
