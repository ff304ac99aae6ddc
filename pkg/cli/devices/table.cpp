// The devices table.
#include "pkg/cli/output/table.h"
#include "pkg/cli/devices/devices.h"
#include "pkg/cli/output/labels.h"

namespace quellith::cli::devices {
namespace {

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

}  // namespace

Outcome printDevices(const std::vector<v1::Device>& devices, const output::ListFilters& filters,
                     const v1::Time& now, std::ostream& out) {
  const bool wide = output::Wide(filters);
  const auto& items = output::LabelItems(filters);
  std::vector<std::string> header;
  if (wide) {
    header = {"UUID",   "Type",          "Product",        "Factory", "Mem(avai/cap)", "IP",
              "Status", "DriverVersion", "Runtime/Verion", "AGE",     "Reason"};
  } else {
    header = {"UUID", "Type", "Product", "Factory", "IP", "Status", "AGE"};
  }
  if (!items.empty()) header.push_back("Labels");
  output::TableWriter table;
  table.Cells(header);
  for (const auto& device : devices) {
    const auto& status = device.Status;
    if (!status.Uuid || status.Uuid->empty()) continue;
    const std::string product = status.Vender ? Text(status.Vender->Product) : "";
    const std::string factory = status.Vender ? Text(status.Vender->Factory) : "";
    const std::string age = listing::AgeCell(status.Timestamp, now);
    std::vector<std::string> row;
    if (wide) {
      row = {*status.Uuid,
             Text(status.Type),
             product,
             factory,
             MemoryCell(status),
             Text(status.IP),
             Text(status.State),
             status.Platform ? Text(status.Platform->DriverVersion) : "",
             RuntimeCell(status),
             age,
             Text(status.Reason)};
    } else {
      row = {*status.Uuid,    Text(status.Type),  product, factory,
             Text(status.IP), Text(status.State), age};
    }
    auto labels = output::PrintExistLables(items, device.ObjectMeta.Labels);
    if (!labels) return ErrorOf(labels);
    if (*labels) row.push_back(**labels);
    table.Cells(row);
  }
  table.Flush(out);
  return {};
}

}  // namespace quellith::cli::devices
