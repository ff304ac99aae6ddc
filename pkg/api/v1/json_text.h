// Low-level JSON text writing shared by the record codec.
#pragma once

#include <string>
#include <string_view>

namespace quellith::v1::json_text {

// The deepest nesting of arrays and objects a JSON text the record codec
// reads may have: far deeper than any record or action content nests.
// Writing a value's canonical text recurses once per level, so a hostile
// body nested without bound could otherwise exhaust a request thread's
// stack. Readers that scan such a text by hand stop at the same depth, so
// that they take what the codec takes.
inline constexpr int kMaxNesting = 1000;

// Appends `text` as a quoted JSON string: control characters, ", \, <, >, &,
// U+2028 and U+2029 escaped; invalid UTF-8 bytes replaced by U+FFFD, which is
// always written escaped (\ufffd), so that a second pass gives the same text.
void AppendString(std::string& out, std::string_view text);

// The text with every byte that is not part of a valid UTF-8 sequence
// replaced by U+FFFD, one per byte, as AppendString writes it; valid text
// comes back unchanged. Writers of other notations use it so that a text
// reads back as its JSON form says.
std::string ReplaceInvalidUtf8(std::string_view text);

// One character of a UTF-8 text.
struct CodePoint {
  char32_t code;  // U+FFFD for a byte that starts no valid sequence
  size_t length;  // in bytes: 1 for such a byte, as ReplaceInvalidUtf8 counts it
  bool valid;
};

// The character starting at text[i] (i < text.size()). Overlong forms,
// surrogates and code points beyond U+10FFFF are invalid.
CodePoint DecodeAt(std::string_view text, size_t i);

// True when the text is valid UTF-8 throughout.
bool IsValidUtf8(std::string_view text);

// The length of the longest prefix of the text that is valid UTF-8.
size_t ValidPrefixLength(std::string_view text);

// Appends a number in its shortest exact form (3, 0.25, 1e+21); negative
// zero, infinities and NaN as 0.
void AppendDouble(std::string& out, double value);

// True when a equals b ignoring ASCII case.
bool EqualsFold(std::string_view a, std::string_view b);

}  // namespace quellith::v1::json_text
