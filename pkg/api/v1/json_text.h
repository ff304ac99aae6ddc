// Low-level JSON text writing shared by the record codec.
#pragma once

#include <string>
#include <string_view>

namespace quellith::v1::json_text {

// Appends `text` as a quoted JSON string: control characters, ", \, <, >, &,
// U+2028 and U+2029 escaped; invalid UTF-8 bytes replaced by U+FFFD, which is
// always written escaped (\ufffd), so that a second pass gives the same text.
void AppendString(std::string& out, std::string_view text);

// Appends a number in its shortest exact form (3, 0.25, 1e+21); negative
// zero, infinities and NaN as 0.
void AppendDouble(std::string& out, double value);

// True when a equals b ignoring ASCII case.
bool EqualsFold(std::string_view a, std::string_view b);

}  // namespace quellith::v1::json_text
