#include "pkg/database/devices/devices.h"

namespace quellith::database {
namespace {

db::KeyRules DeviceGetKeys() {
  db::KeyRules keys;
  for (const char* column : {"ip", "type", "uuid", "status", "factory", "product", "runtime",
                             "driver_version", "runtime_version"}) {
    keys.emplace(column, db::Equal(column));
  }
  keys.emplace("labels", db::Fuzzy("labels"));
  keys.emplace("updated_at", db::AtOrAfter("updated_at"));
  keys.emplace("deleted_at", db::OnlyDeleted());
  keys.emplace("vaild_nodes", db::NotInCommaList("ip"));
  return keys;
}

}  // namespace

const db::Table<DBDeviceInfo>& Devices() {
  static const db::Table<DBDeviceInfo> table(db::TableSpec{
      .name = "resource_devices",
      .collection = "devices",
      .natural_key = {"uuid", "ip"},
      // `id` only breaks ties, so that equal texts list in a fixed order.
      .order_by = "`ip` ASC, `type` ASC, `product` ASC, `available` DESC, `id` ASC",
      .get_keys = DeviceGetKeys(),
      .delete_keys = {{"ip", db::Equal("ip")}, {"uuid", db::Equal("uuid")}},
  });
  return table;
}

}  // namespace quellith::database
