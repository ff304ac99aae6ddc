// Texts other users and nodes wrote, made safe to print on a terminal: a
// stored name may predate the server's refusal of control characters, or
// come from a server that never refused them.
#pragma once

#include <string>
#include <string_view>

namespace quellith::cli::output {

// How EscapeControls writes a control character.
enum class ControlEscape {
  kText,  // C0 and DEL as "\xHH", C1 as "\u00HH": for table cells
  // As kText, but line feeds kept: for messages that end with one or run
  // over several lines.
  kMessage,
  // For JSON text: DEL and C1 as "\u00HH", C0 kept. The JSON writer
  // escapes C0 inside strings, so a raw one is layout (a line break of the
  // indentation); DEL and C1 stand only inside strings, raw.
  kJson,
};

// `text` with every control character written as a visible escape (hex in
// lower case): C0 (below 0x20), DEL, and C1 (U+0080 to U+009F, in UTF-8
// the bytes C2 80 to C2 9F). Every other byte is kept. A table cell cannot
// then clear the screen, colour it, or start a row.
std::string EscapeControls(std::string_view text, ControlEscape style = ControlEscape::kText);

}  // namespace quellith::cli::output
