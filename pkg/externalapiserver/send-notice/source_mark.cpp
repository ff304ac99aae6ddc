// Taking the mark of the verified source line out of the texts another node
// wrote, in every form that would look like it on the desktop.
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/api/v1/json_text.h"
#include "pkg/externalapiserver/send-notice/send_notice.h"

namespace quellith::sendnotice {
namespace {

// One character of a text: its code point (U+FFFD for a byte that starts no
// valid UTF-8 sequence) and its bytes.
struct Character {
  char32_t code;
  std::string_view bytes;
};

std::vector<Character> Characters(std::string_view text) {
  std::vector<Character> characters;
  for (size_t i = 0; i < text.size();) {
    const auto decoded = v1::json_text::DecodeAt(text, i);
    characters.push_back({decoded.code, text.substr(i, decoded.length)});
    i += decoded.length;
  }
  return characters;
}

// Code points a desktop draws as nothing (Unicode's default-ignorable ones):
// between the mark's characters they would leave it looking whole.
bool IsInvisible(char32_t c) {
  return c == 0xAD || c == 0x34F || c == 0x61C || (c >= 0x115F && c <= 0x1160) ||
         (c >= 0x17B4 && c <= 0x17B5) || (c >= 0x180B && c <= 0x180F) ||
         (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x206F) || c == 0x3164 || (c >= 0xFE00 && c <= 0xFE0F) ||
         c == 0xFEFF || c == 0xFFA0 || (c >= 0xFFF0 && c <= 0xFFF8) ||
         (c >= 0x1BCA0 && c <= 0x1BCA3) || (c >= 0x1D173 && c <= 0x1D17A) ||
         (c >= 0xE0000 && c <= 0xE0FFF);
}

// The mark's characters (kSourceMark), each with the forms that look like
// it: the traditional and Japanese spellings.
const std::u32string_view kMarkForms[] = {U"本", U"机機", U"核", U"实實実"};
static_assert(std::size(kMarkForms) == 4);

bool EndsWithMark(const std::vector<Character>& kept) {
  constexpr size_t n = std::size(kMarkForms);
  if (kept.size() < n) return false;
  for (size_t k = 0; k < n; ++k) {
    if (kMarkForms[k].find(kept[kept.size() - n + k].code) == std::u32string_view::npos) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string WithoutSourceMark(std::string text) {
  // Kept characters in order; a mark completed at the end is dropped at
  // once, so one that taking another out would leave behind goes too.
  std::vector<Character> kept;
  for (const Character& c : Characters(text)) {
    if (IsInvisible(c.code)) continue;
    kept.push_back(c);
    if (EndsWithMark(kept)) kept.resize(kept.size() - std::size(kMarkForms));
  }
  std::string out;
  out.reserve(text.size());
  for (const Character& c : kept) out.append(c.bytes);
  return out;
}

}  // namespace quellith::sendnotice
