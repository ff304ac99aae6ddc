#include "pkg/database/devices/devices.h"

#include "pkg/api/v1/json_codec.h"
#include "util/db/row_string.h"
#include "util/db/table.h"

QL_JSON_INSTANTIATE(quellith::database::DBDeviceInfo);
QL_JSON_INSTANTIATE(std::vector<quellith::database::DBDeviceInfo>);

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

}  // namespace

std::string DBDeviceInfo::String() const { return db::RowString(*this, kTypeName); }

Outcome DBDeviceInfo::CreateTable() { return Devices().CreateTable(); }

Outcome DBDeviceInfo::ClearTable() { return Devices().ClearTable(); }

Outcome DBDeviceInfo::CreateOrUpdate() { return Devices().CreateOrUpdate(*this); }

Outcome DBDeviceInfo::Delete(bool force, const db::DeleteConditions& conditions) {
  return Devices().Delete(force, conditions);
}

Result<std::vector<DBDeviceInfo>> DBDeviceInfo::Get(const db::Conditions& conditions) {
  return Devices().Get(conditions);
}

}  // namespace quellith::database
