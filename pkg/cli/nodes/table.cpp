// The nodes kind: how its listing reply reads and its table's columns.
#include "pkg/api/v1/settings.h"
#include "pkg/cli/nodes/nodes.h"

namespace quellith::cli::nodes {
namespace {

using output::Shown;
namespace cell = output::cell;
using Row = v1::NodeResource;

// "<available>/<capacity>" of one amount, when both sets carry it.
std::string PairCell(const v1::NodesResourceStatus& status,
                     std::optional<v1::Quantity> v1::ResourceSets::*amount) {
  if (!status.Available || !status.Capacity) return {};
  const auto& free = (*status.Available).*amount;
  const auto& total = (*status.Capacity).*amount;
  if (!free || !total) return {};
  return output::QuantityText(free) + "/" + output::QuantityText(total);
}

std::string ArchCell(const v1::Labels& labels) {
  auto found = labels.find(v1::LabelCPUArch());  // "cpu.<label domain>/arch"
  return found == labels.end() ? "" : found->second;
}

std::string DevicesCell(const v1::NodesResourceStatus& status) {
  if (!status.Capacity || !status.Available) return {};
  return output::PrintDevicesInfo(status.Available->Devices);
}

constexpr output::Column<Row> kColumns[] = {
    {"IP", Shown::kAlways, [](const Row& n, const v1::Time&) { return n.Spec.IP; }},
    {"NodeType", Shown::kAlways, [](const Row& n, const v1::Time&) { return n.Spec.NodeType; }},
    {"Status", Shown::kAlways, cell::State<Row>},
    {"ARCH", Shown::kWide,
     [](const Row& n, const v1::Time&) { return ArchCell(n.ObjectMeta.Labels); }},
    {"CPU(avai/cap)", Shown::kWide,
     [](const Row& n, const v1::Time&) { return PairCell(n.Status, &v1::ResourceSets::CPU); }},
    {"MEM(avai/cap)", Shown::kWide,
     [](const Row& n, const v1::Time&) { return PairCell(n.Status, &v1::ResourceSets::Memory); }},
    {"Devices(avail)", Shown::kWide,
     [](const Row& n, const v1::Time&) { return DevicesCell(n.Status); }},
    {"AGE", Shown::kAlways, cell::Age<Row>},
    {"Reason", Shown::kWide, cell::Reason<Row>},
};

constexpr listing::Kind<Row> kKind{
    .collection = "nodes",
    .noun = "node",
    .key = "ip",
    .list_not_object = "nodes resources convert format failed.",
    .describe_not_object = "node resources convert format failed.",
    .unmarshal_failed = "Error unmarshaling nodes resources JSON to struct",
    .no_data_is_empty = false,
    .table = {.columns = kColumns, .labels = cell::Labels<Row>},
};

}  // namespace

const listing::Kind<v1::NodeResource>& NodeKind() { return kKind; }

}  // namespace quellith::cli::nodes
