// The nodes table.
#include "pkg/cli/output/table.h"
#include "pkg/api/v1/settings.h"
#include "pkg/cli/nodes/nodes.h"
#include "pkg/cli/output/labels.h"
#include "pkg/cli/output/summary.h"

namespace quellith::cli::nodes {
namespace {

// "<available>/<capacity>" of one amount, when both sets carry it.
std::string PairCell(const std::optional<v1::ResourceSets>& available,
                     const std::optional<v1::ResourceSets>& capacity,
                     std::optional<v1::Quantity> v1::ResourceSets::*amount) {
  if (!available || !capacity) return {};
  const auto& free = (*available).*amount;
  const auto& total = (*capacity).*amount;
  if (!free || !total) return {};
  return output::QuantityText(free) + "/" + output::QuantityText(total);
}

std::string ArchCell(const v1::Labels& labels) {
  auto found = labels.find(v1::LabelCPUArch());  // "cpu.<label domain>/arch"
  return found == labels.end() ? "" : found->second;
}

}  // namespace

Outcome printNodes(const std::vector<v1::NodeResource>& nodes, const output::ListFilters& filters,
                   const v1::Time& now, std::ostream& out) {
  const bool wide = output::Wide(filters);
  const auto& items = output::LabelItems(filters);
  std::vector<std::string> header;
  if (wide) {
    header = {
        "IP",  "NodeType", "Status", "ARCH", "CPU(avai/cap)", "MEM(avai/cap)", "Devices(avail)",
        "AGE", "Reason"};
  } else {
    header = {"IP", "NodeType", "Status", "AGE"};
  }
  if (!items.empty()) header.push_back("Labels");
  output::TableWriter table;
  table.Cells(header);
  for (const auto& node : nodes) {
    const auto& status = node.Status;
    const std::string age = listing::AgeCell(status.Timestamp, now);
    std::vector<std::string> row;
    if (wide) {
      const bool both = status.Capacity && status.Available;
      row = {node.Spec.IP,
             node.Spec.NodeType,
             status.State,
             ArchCell(node.ObjectMeta.Labels),
             PairCell(status.Available, status.Capacity, &v1::ResourceSets::CPU),
             PairCell(status.Available, status.Capacity, &v1::ResourceSets::Memory),
             both ? output::PrintDevicesInfo(status.Available->Devices) : "",
             age,
             status.Reason};
    } else {
      row = {node.Spec.IP, node.Spec.NodeType, status.State, age};
    }
    auto labels = output::PrintExistLables(items, node.ObjectMeta.Labels);
    if (!labels) return ErrorOf(labels);
    if (*labels) row.push_back(**labels);
    table.Cells(row);
  }
  table.Flush(out);
  return {};
}

}  // namespace quellith::cli::nodes
