#include "pkg/cli/output/table.h"

#include <algorithm>
#include <ostream>
#include <string_view>

#include "pkg/cli/output/printable.h"

namespace quellith::cli::output {
namespace {

constexpr size_t kPadding = 3;

// Characters of a UTF-8 text: every byte that does not continue a sequence.
size_t Width(std::string_view text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

std::vector<std::string_view> SplitCells(std::string_view line) {
  std::vector<std::string_view> cells;
  size_t start = 0;
  while (true) {
    const size_t tab = line.find('\t', start);
    if (tab == std::string_view::npos) {
      cells.push_back(line.substr(start));
      return cells;
    }
    cells.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
}

}  // namespace

void TableWriter::Cells(const std::vector<std::string>& cells) {
  std::string line;
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i != 0) line += '\t';
    // A tab or line break inside a cell would start a column or a row.
    line += EscapeControls(cells[i]);
  }
  Line(std::move(line));
}

void TableWriter::Flush(std::ostream& out) {
  out << AlignTable(lines_);
  out.flush();
  lines_.clear();
}

std::string AlignTable(const std::vector<std::string>& lines) {
  std::vector<std::vector<std::string_view>> rows;
  rows.reserve(lines.size());
  std::vector<size_t> widths;
  for (const auto& line : lines) {
    rows.push_back(SplitCells(line));
    const auto& cells = rows.back();
    // The last cell belongs to no column.
    for (size_t i = 0; i + 1 < cells.size(); ++i) {
      if (widths.size() <= i) widths.resize(i + 1, 0);
      widths[i] = std::max(widths[i], Width(cells[i]));
    }
  }
  std::string out;
  for (const auto& cells : rows) {
    bool leading = true;
    for (size_t i = 0; i < cells.size(); ++i) {
      const bool last = i + 1 == cells.size();
      if (last) {
        out += cells[i];
        break;
      }
      if (leading && cells[i].empty()) {
        out += '\t';
        continue;
      }
      leading = false;
      out += cells[i];
      out.append(widths[i] + kPadding - Width(cells[i]), ' ');
    }
    out += '\n';
  }
  return out;
}

}  // namespace quellith::cli::output
