#include "pkg/inside/devices.h"

#include "pkg/inside/convert/row_map.h"
#include "pkg/inside/timestamp.h"

namespace quellith::inside {
namespace {

// A device and its row: every field of the device's status and sub-records
// with a column of its JSON key is copied as it is, the labels stored as
// their JSON text, also when empty. The object's name stands in for a
// missing UUID; the kind is fixed and the times come from the store.
struct DeviceRows {
  using Object = v1::Device;
  static constexpr convert::RowRule kRules[] = {
      {.row = "id", .flags = convert::kRowOnly},
      {.row = "labels",
       .flags = convert::kKeepEmpty,
       .read_error = "convert db_devices's labels error, convert labels string to map failed, "},
  };
  static constexpr std::string_view kNotStored[] = {"kind", "name", "taints", "timestamp"};
  static constexpr std::string_view kWriteError = "convert device to db device failed, ";
};

}  // namespace

Result<database::DBDeviceInfo> ConvertDevice2DBDevice(const v1::Device& device) {
  auto row = convert::ObjectToRow<DeviceRows, database::DBDeviceInfo>(device);
  if (row && !row->Uuid && !device.ObjectMeta.Name.empty()) row->Uuid = device.ObjectMeta.Name;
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
    if (auto read = convert::RowToObject<DeviceRows>(row, device); !read) return ErrorOf(read);
    device.Status.Timestamp = RowTimestamp(row.Model);
    devices.push_back(std::move(device));
  }
  return devices;
}

}  // namespace quellith::inside
