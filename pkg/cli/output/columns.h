// The list tables as column lists. A kind names its columns once, each with
// its header, whether only the wide table shows it, and how a row's cell is
// made; one printer writes the narrow or the wide table from that list, so
// a header and its cells cannot fall out of step.
#pragma once

#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "pkg/api/v1/datetime.h"
#include "pkg/api/v1/types.h"
#include "pkg/cli/output/labels.h"
#include "pkg/cli/output/list_flags.h"
#include "pkg/cli/output/summary.h"
#include "pkg/cli/output/table.h"
#include "util/result/result.h"

namespace quellith::cli::output {

// Which tables show a column: both, or only the one of --output wide.
enum class Shown { kAlways, kWide };

template <class Row>
struct Column {
  const char* header;
  Shown shown;
  // The cell of one row, `now` being the instant ages are taken at.
  std::string (*cell)(const Row& row, const v1::Time& now);
};

// A kind's table: its columns in table order, and for kinds that the label
// filters apply to, the row's labels. Such a table gets a last column
// "Labels" when label filters were given, holding PrintExistLables's cell
// (a row for which it gives none has no cell there).
template <class Row>
struct Table {
  std::span<const Column<Row>> columns;
  const v1::Labels& (*labels)(const Row& row) = nullptr;
  // Rows for which this gives false are left out; none: every row is shown.
  bool (*shown)(const Row& row) = nullptr;
};

// Cells that several kinds share, for records of the API objects' shape
// (metadata, spec, status).
namespace cell {

template <class Row>
std::string Name(const Row& row, const v1::Time&) {
  return row.ObjectMeta.Name;
}
template <class Row>
std::string State(const Row& row, const v1::Time&) {
  return row.Status.State;
}
template <class Row>
std::string Reason(const Row& row, const v1::Time&) {
  return row.Status.Reason;
}
// The age of the record's creation time, empty without one.
template <class Row>
std::string Age(const Row& row, const v1::Time& now) {
  return AgeCell(row.Status.Timestamp, now);
}
// The requested CPU and memory (QuantityText) and devices
// (PrintDevicesInfo); empty when the record requests nothing.
template <class Row>
std::string RequestedCpu(const Row& row, const v1::Time&) {
  return row.Spec.Requests ? QuantityText(row.Spec.Requests->CPU) : "";
}
template <class Row>
std::string RequestedMemory(const Row& row, const v1::Time&) {
  return row.Spec.Requests ? QuantityText(row.Spec.Requests->Memory) : "";
}
template <class Row>
std::string RequestedDevices(const Row& row, const v1::Time&) {
  return row.Spec.Requests ? PrintDevicesInfo(row.Spec.Requests->Devices) : "";
}
// The record's labels, for Table::labels.
template <class Row>
const v1::Labels& Labels(const Row& row) {
  return row.ObjectMeta.Labels;
}

}  // namespace cell

// Writes the table of `rows` on `out`: the headers of the columns shown (the
// wide ones only when Wide(filters)), then a line of cells per row shown,
// aligned by TableWriter. A labels item that PrintExistLables refuses fails
// the whole table, and nothing is printed.
template <class Row>
Outcome PrintTable(const Table<Row>& table, const std::vector<Row>& rows,
                   const ListFilters& filters, const v1::Time& now, std::ostream& out) {
  const bool wide = Wide(filters);
  const auto& items = LabelItems(filters);
  const bool labelled = table.labels != nullptr && !items.empty();
  auto in_table = [wide](const Column<Row>& column) {
    return wide || column.shown == Shown::kAlways;
  };
  TableWriter writer;
  std::vector<std::string> cells;
  for (const auto& column : table.columns) {
    if (in_table(column)) cells.emplace_back(column.header);
  }
  if (labelled) cells.emplace_back("Labels");
  writer.Cells(cells);
  for (const auto& row : rows) {
    if (table.shown != nullptr && !table.shown(row)) continue;
    cells.clear();
    for (const auto& column : table.columns) {
      if (in_table(column)) cells.push_back(column.cell(row, now));
    }
    if (labelled) {
      auto label = PrintExistLables(items, table.labels(row));
      if (!label) return ErrorOf(label);
      if (*label) cells.push_back(std::move(**label));
    }
    writer.Cells(cells);
  }
  writer.Flush(out);
  return {};
}

}  // namespace quellith::cli::output
