// The table writer of the list commands: lines of tab-separated cells,
// aligned in columns when the table is flushed.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace quellith::cli::output {

// Collects lines and writes them aligned, all at once:
//   - a line's cells are the texts between its tabs; the text after the last
//     tab is the line's last cell, written as it is, never padded;
//   - every other cell is padded with blanks to its column's width plus 3,
//     the width being that of the column's widest cell over all lines of the
//     table (so rows that lack a last column stay aligned with the others);
//   - a line's leading empty cells are written as one tab each;
//   - widths count characters (UTF-8 code points), not bytes;
//   - text is written literally: a "%" stays a "%".
// Nothing is written until Flush(); a table that is never flushed prints
// nothing.
class TableWriter {
 public:
  // One line, without its newline.
  void Line(std::string line) { lines_.push_back(std::move(line)); }
  // The cells of one line joined by tabs, each cell's control characters
  // (tabs and line breaks included) escaped by EscapeControls.
  void Cells(const std::vector<std::string>& cells);
  // Writes the aligned table and forgets its lines.
  void Flush(std::ostream& out);

 private:
  std::vector<std::string> lines_;
};

// The aligned text of the lines, as Flush writes it.
std::string AlignTable(const std::vector<std::string>& lines);

}  // namespace quellith::cli::output
