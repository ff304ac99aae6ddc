// Table resource_devices (collection "devices"): one row per accelerator
// device, as its node's agent reports it. The row is declared once for every
// program in pkg/api/v1/rows.h; this package adds its table.
#pragma once

#include "pkg/api/v1/rows.h"
#include "util/db/table.h"

namespace quellith::database {

using DBDeviceInfo = v1::DBDeviceInfo;

// The device table. CreateOrUpdate inserts the row, or writes its set fields
// onto the live row with the same uuid and ip (the record takes that row's
// id); a row without uuid or ip matches no stored row and is inserted anew.
// Delete takes "ip" and/or "uuid" (soft, or for good with force); any other
// key fails with "Unsupport params %s=%s" and deletes nothing. Get selects by
// "ip", "type", "uuid", "status", "factory", "product", "runtime",
// "driver_version", "runtime_version", "labels" (with "condition"),
// "updated_at", "deleted_at", "vaild_nodes"; other keys are ignored. Ordered
// by ip, type, product ascending, then available descending. ClearTable
// fails with "clear resource_devices from database failed, %s".
const db::Table<DBDeviceInfo>& Devices();

}  // namespace quellith::database
