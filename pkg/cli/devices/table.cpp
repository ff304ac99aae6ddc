// The devices kind: how its listing reply reads and its table's columns.
#include "pkg/cli/devices/devices.h"

namespace quellith::cli::devices {
namespace {

using output::Shown;
using Row = v1::Device;

std::string Text(const std::optional<std::string>& value) { return value.value_or(""); }

std::string MemoryCell(const v1::DeviceStatus& status) {
  const auto& memory = status.DeviceMemory;
  if (!memory || !memory->Available || !memory->Capacity) return {};
  return *memory->Available + "/" + *memory->Capacity;
}

std::string RuntimeCell(const v1::DeviceStatus& status) {
  const auto& platform = status.Platform;
  if (!platform || !platform->Runtime) return {};
  return *platform->Runtime + "/" + Text(platform->RuntimeVersion);
}

constexpr output::Column<Row> kColumns[] = {
    {"UUID", Shown::kAlways, [](const Row& d, const v1::Time&) { return Text(d.Status.Uuid); }},
    {"Type", Shown::kAlways, [](const Row& d, const v1::Time&) { return Text(d.Status.Type); }},
    {"Product", Shown::kAlways,
     [](const Row& d, const v1::Time&) {
       return d.Status.Vender ? Text(d.Status.Vender->Product) : "";
     }},
    {"Factory", Shown::kAlways,
     [](const Row& d, const v1::Time&) {
       return d.Status.Vender ? Text(d.Status.Vender->Factory) : "";
     }},
    {"Mem(avai/cap)", Shown::kWide,
     [](const Row& d, const v1::Time&) { return MemoryCell(d.Status); }},
    {"IP", Shown::kAlways, [](const Row& d, const v1::Time&) { return Text(d.Status.IP); }},
    {"Status", Shown::kAlways, [](const Row& d, const v1::Time&) { return Text(d.Status.State); }},
    {"DriverVersion", Shown::kWide,
     [](const Row& d, const v1::Time&) {
       return d.Status.Platform ? Text(d.Status.Platform->DriverVersion) : "";
     }},
    {"Runtime/Verion", Shown::kWide,
     [](const Row& d, const v1::Time&) { return RuntimeCell(d.Status); }},
    {"AGE", Shown::kAlways, output::cell::Age<Row>},
    {"Reason", Shown::kWide, [](const Row& d, const v1::Time&) { return Text(d.Status.Reason); }},
};

constexpr listing::Kind<Row> kKind{
    .collection = "devices",
    .noun = "device",
    .key = "uuid",
    .list_not_object = "devices resources convert format failed.",
    .describe_not_object = "devices resources convert format failed.",
    .unmarshal_failed = "Error unmarshaling devices resources JSON to struct",
    .no_data_is_empty = false,
    .table = {.columns = kColumns,
              .labels = output::cell::Labels<Row>,
              // A device without a uuid is no device the agents reported.
              .shown = [](const Row& d) { return d.Status.Uuid && !d.Status.Uuid->empty(); }},
};

}  // namespace

const listing::Kind<v1::Device>& DeviceKind() { return kKind; }

}  // namespace quellith::cli::devices
