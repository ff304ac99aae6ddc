#include "pkg/inside/devices.h"

#include "pkg/api/v1/converters.h"
#include "pkg/inside/timestamp.h"

namespace quellith::inside {
namespace {

template <class... T>
bool AnyPresent(const std::optional<T>&... fields) {
  return (fields.has_value() || ...);
}

}  // namespace

database::DBDeviceInfo ConvertDevice2DBDevice(const v1::Device& device) {
  const v1::DeviceStatus& status = device.Status;
  database::DBDeviceInfo row;
  if (status.Uuid) {
    row.Uuid = status.Uuid;
  } else if (!device.ObjectMeta.Name.empty()) {
    row.Uuid = device.ObjectMeta.Name;
  }
  if (device.ObjectMeta.ResourceVersion != 0) {
    row.ResourceVersion = device.ObjectMeta.ResourceVersion;
  }
  row.Type = status.Type;
  row.IP = status.IP;
  row.Status = status.State;
  row.Reason = status.Reason;
  if (status.Vender) {
    row.Factory = status.Vender->Factory;
    row.Product = status.Vender->Product;
  }
  if (status.Platform) {
    row.DriverVersion = status.Platform->DriverVersion;
    row.Runtime = status.Platform->Runtime;
    row.RuntimeVersion = status.Platform->RuntimeVersion;
  }
  if (status.DeviceMemory) {
    row.Capacity = status.DeviceMemory->Capacity;
    row.Available = status.DeviceMemory->Available;
    row.Usage = status.DeviceMemory->Usage;
  }
  if (status.DeviceUtil) {
    row.CoreUtil = status.DeviceUtil->CoreUtil;
    row.MemUtil = status.DeviceUtil->MemUtil;
  }
  row.Labels = v1::ConvertLabels2String(device.ObjectMeta.Labels);
  return row;
}

Result<std::vector<v1::Device>> ConvertDBDevice2Device(
    const std::vector<database::DBDeviceInfo>& rows) {
  std::vector<v1::Device> devices;
  devices.reserve(rows.size());
  for (const database::DBDeviceInfo& row : rows) {
    if (!row.Uuid) continue;
    v1::Device device;
    device.TypeMeta.Kind = "Device";
    device.ObjectMeta.Name = *row.Uuid;
    if (row.ResourceVersion) device.ObjectMeta.ResourceVersion = *row.ResourceVersion;

    v1::DeviceStatus& status = device.Status;
    status.Uuid = row.Uuid;
    status.Type = row.Type;
    status.IP = row.IP;
    status.State = row.Status;
    status.Reason = row.Reason;
    if (AnyPresent(row.Factory, row.Product)) {
      status.Vender = v1::Vender{.Factory = row.Factory, .Product = row.Product};
    }
    if (AnyPresent(row.DriverVersion, row.Runtime, row.RuntimeVersion)) {
      status.Platform = v1::Platform{.DriverVersion = row.DriverVersion,
                                     .Runtime = row.Runtime,
                                     .RuntimeVersion = row.RuntimeVersion};
    }
    if (AnyPresent(row.Capacity, row.Available, row.Usage)) {
      status.DeviceMemory = v1::DeviceMemory{
          .Capacity = row.Capacity, .Available = row.Available, .Usage = row.Usage};
    }
    if (AnyPresent(row.CoreUtil, row.MemUtil)) {
      status.DeviceUtil = v1::DeviceUtilOut{.CoreUtil = row.CoreUtil, .MemUtil = row.MemUtil};
    }

    if (row.Labels) {
      auto labels = v1::ConvertString2Labels(*row.Labels);
      if (!labels) {
        return std::unexpected("convert db_devices's labels error, " + labels.error());
      }
      device.ObjectMeta.Labels = std::move(*labels);
    }
    status.Timestamp = RowTimestamp(row.Model);
    devices.push_back(std::move(device));
  }
  return devices;
}

}  // namespace quellith::inside
