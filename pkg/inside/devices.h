// Devices between their API form (v1::Device) and their table row
// (DBDeviceInfo).
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "pkg/api/v1/types.h"
#include "pkg/database/devices/devices.h"
#include "util/result/result.h"

namespace quellith::inside {

// The row of a device as its node's agent reports it; id and times are left
// to the store. Uuid is the status's UUID, else the object's name (absent
// when both are empty); ResourceVersion when not 0; every status field and
// sub-record field is copied as it is (absent stays absent); Labels always,
// as their JSON text ({} when empty). A field added to both the device and
// the row is stored the same way. A value that cannot be encoded fails it
// with "convert device to db device failed, <cause>".
Result<database::DBDeviceInfo> ConvertDevice2DBDevice(const v1::Device& device);

// The devices of stored rows, in the given order: rows without a UUID are
// left out. Kind "Device"; the UUID as the object's name and the status's
// UUID; version, type, ip, state and reason when present; each sub-record
// (vender, platform, deviceMemory, deviceUtil) only when one of its fields is
// present; labels; the row's times (and the delete time of a soft-deleted
// row). A labels text that cannot be read fails the whole conversion with
// "convert db_devices's labels error, %s". No rows give an empty list.
Result<std::vector<v1::Device>> ConvertDBDevice2Device(
    const std::vector<database::DBDeviceInfo>& rows);

}  // namespace quellith::inside
