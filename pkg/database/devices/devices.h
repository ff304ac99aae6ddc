// Table resource_devices (collection "devices"): one row per accelerator
// device, as its node's agent reports it. The JSON of a row is also the body
// of the device sync route and of the raw-rows listing; the bookkeeping
// block is hidden from it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "pkg/api/v1/fields.h"
#include "pkg/api/v1/types.h"
#include "util/db/conditions.h"
#include "util/db/model.h"
#include "util/result/result.h"

namespace quellith::database {

struct DBDeviceInfo {
  using Self = DBDeviceInfo;
  static constexpr std::string_view kTypeName = "DBDeviceInfo";

  uint64_t ID = 0;
  std::optional<int64_t> ResourceVersion;
  std::optional<std::string> Uuid;
  std::optional<v1::DeviceType> Type;
  std::optional<std::string> Product;
  std::optional<std::string> Factory;
  std::optional<std::string> IP;  // the node that holds the device
  std::optional<std::string> DriverVersion;
  std::optional<std::string> Runtime;
  std::optional<std::string> RuntimeVersion;
  std::optional<std::string> Capacity;  // device memory
  std::optional<std::string> Usage;
  std::optional<std::string> Available;
  std::optional<std::string> CoreUtil;
  std::optional<std::string> MemUtil;
  std::optional<v1::StateType> Status;
  std::optional<std::string> Reason;
  std::optional<std::string> Labels;  // JSON object
  db::Model Model;

  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(ID, "id").Column("id").PrimaryKey(),
                      QL_FIELD(ResourceVersion, "resourceVersion").Column("resource_version"),
                      QL_FIELD(Uuid, "uuid").Column("uuid").Index(),
                      QL_FIELD(Type, "type").Column("type"),
                      QL_FIELD(Product, "product").Column("product"),
                      QL_FIELD(Factory, "factory").Column("factory"),
                      QL_FIELD(IP, "ip").Column("ip"),
                      QL_FIELD(DriverVersion, "driverVersion").Column("driver_version"),
                      QL_FIELD(Runtime, "runtime").Column("runtime"),
                      QL_FIELD(RuntimeVersion, "runtimeVersion").Column("runtime_version"),
                      QL_FIELD(Capacity, "capacity").Column("capacity"),
                      QL_FIELD(Usage, "usage").Column("usage"),
                      QL_FIELD(Available, "available").Column("available"),
                      QL_FIELD(CoreUtil, "coreUtil").Column("core_utilization"),
                      QL_FIELD(MemUtil, "memUtil").Column("mem_utilization"),
                      QL_FIELD(Status, "status").Column("status"),
                      QL_FIELD(Reason, "reason").Column("reason"),
                      QL_FIELD(Labels, "labels").Column("labels"),
                      QL_FIELD(Model, "").NoJson().NoYaml().InlineColumns()};
  }
  friend bool operator==(const DBDeviceInfo&, const DBDeviceInfo&) = default;

  std::string TableName() const { return "resource_devices"; }
  // The JSON text; "" (logged) when encoding fails.
  std::string String() const;

  // Creates the table or adds what it lacks (success is logged); fails with
  // "auto create <table> table in database failed, error %s".
  [[nodiscard]] static Outcome CreateTable();
  // Removes every row for good ("clear resource_devices from database failed, %s").
  static Outcome ClearTable();
  // Inserts the row, or writes its set fields onto the live row with the same
  // uuid and ip (the record takes that row's id). A row without uuid or ip
  // matches no stored row and is inserted anew.
  Outcome CreateOrUpdate();
  // Deletes by "ip" and/or "uuid" (soft, or for good with force); any other
  // key fails with "Unsupport params %s=%s" and deletes nothing.
  static Outcome Delete(bool force, const db::DeleteConditions& conditions);
  // Rows by "ip", "type", "uuid", "status", "factory", "product", "runtime",
  // "driver_version", "runtime_version", "labels" (with "condition"),
  // "updated_at", "deleted_at", "vaild_nodes"; other keys are ignored.
  // Ordered by ip, type, product ascending, then available descending.
  static Result<std::vector<DBDeviceInfo>> Get(const db::Conditions& conditions);
};

}  // namespace quellith::database
