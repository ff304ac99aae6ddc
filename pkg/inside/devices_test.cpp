// Devices to rows and back: rows without a UUID left out, sub-records built
// only from present fields, and unreadable labels failing the list.
#include "pkg/inside/devices.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/api/v1/json.h"
#include "util/db/row_string.h"

namespace quellith::inside {
namespace {

using ::testing::IsEmpty;
using ::testing::StartsWith;

v1::Device FullDevice() {
  v1::Device device;
  device.TypeMeta.Kind = "Device";
  device.ObjectMeta.Name = "GPU-1";
  device.ObjectMeta.ResourceVersion = 3;
  device.ObjectMeta.Labels = {{"slot", "0"}};
  v1::DeviceStatus& status = device.Status;
  status.Uuid = "GPU-1";
  status.Type = "GPU";
  status.Vender = v1::Vender{.Factory = "acme", .Product = "A100"};
  status.IP = "10.0.0.1";
  status.Platform = v1::Platform{.DriverVersion = "535", .Runtime = "cuda", .RuntimeVersion = "12"};
  status.DeviceMemory = v1::DeviceMemory{.Capacity = "80Gi", .Available = "60Gi", .Usage = "20Gi"};
  status.DeviceUtil = v1::DeviceUtilOut{.CoreUtil = "40", .MemUtil = "25"};
  status.State = "Running";
  status.Reason = "";
  return device;
}

database::DBDeviceInfo Row(std::optional<std::string> uuid) {
  database::DBDeviceInfo row;
  row.Uuid = std::move(uuid);
  return row;
}

TEST(DeviceConvertTest, AFullDeviceGivesTheRowAndBack) {
  const database::DBDeviceInfo row = ConvertDevice2DBDevice(FullDevice()).value();
  EXPECT_EQ(db::RowString(row),
            R"({"resourceVersion":3,"uuid":"GPU-1","type":"GPU","product":"A100",)"
            R"("factory":"acme","ip":"10.0.0.1","driverVersion":"535","runtime":"cuda",)"
            R"("runtimeVersion":"12","capacity":"80Gi","usage":"20Gi","available":"60Gi",)"
            R"("coreUtil":"40","memUtil":"25","status":"Running","reason":"",)"
            R"("labels":"{\"slot\":\"0\"}"})");
  auto back = ConvertDBDevice2Device({row});
  ASSERT_TRUE(back.has_value()) << back.error();
  ASSERT_EQ(back->size(), 1u);
  EXPECT_EQ(back->front(), FullDevice());

  // A soft-deleted row shows its delete time and keeps its state.
  database::DBDeviceInfo deleted = row;
  deleted.Model.CreatedAt = *v1::Time::Parse("2024-05-01T10:00:00Z");
  deleted.Model.UpdatedAt = *v1::Time::Parse("2024-05-01T11:00:00Z");
  deleted.Model.DeletedAt = *v1::Time::Parse("2024-05-02 10:00:00.5 +0200");
  auto shown = ConvertDBDevice2Device({deleted});
  ASSERT_TRUE(shown.has_value()) << shown.error();
  ASSERT_EQ(shown->size(), 1u);
  EXPECT_EQ(shown->front().Status.State, "Running");
  ASSERT_TRUE(shown->front().Status.Timestamp.has_value());
  EXPECT_EQ(v1::ToJson(*shown->front().Status.Timestamp),
            R"({"createdTime":"2024-05-01T10:00:00Z","updatedTime":"2024-05-01T11:00:00Z",)"
            R"("deleteTime":"2024-05-02T10:00:00.5+02:00"})");

  // The name stands in for a missing status UUID.
  v1::Device named;
  named.ObjectMeta.Name = "NPU-7";
  EXPECT_EQ(db::RowString(ConvertDevice2DBDevice(named).value()), R"({"uuid":"NPU-7","labels":"{}"})");
  EXPECT_FALSE(ConvertDevice2DBDevice(v1::Device{}).value().Uuid.has_value());
}

TEST(DeviceConvertTest, RowsWithoutUuidAreLeftOutAndSubRecordsNeedAField) {
  database::DBDeviceInfo product_only = Row("GPU-2");
  product_only.Product = "A10";
  database::DBDeviceInfo memory_only = Row("GPU-3");
  memory_only.Usage = "";
  memory_only.Status = "Failed";
  database::DBDeviceInfo no_uuid = Row(std::nullopt);
  no_uuid.IP = "10.0.0.1";

  auto devices = ConvertDBDevice2Device({no_uuid, product_only, Row(std::nullopt), memory_only});
  ASSERT_TRUE(devices.has_value()) << devices.error();
  ASSERT_EQ(devices->size(), 2u);
  EXPECT_EQ(v1::ToJson((*devices)[0]), R"({"kind":"Device","metadata":{"name":"GPU-2"},"spec":{},)"
                                       R"("status":{"uuid":"GPU-2","vender":{"product":"A10"}}})");
  EXPECT_EQ(v1::ToJson((*devices)[1]),
            R"({"kind":"Device","metadata":{"name":"GPU-3"},"spec":{},)"
            R"("status":{"uuid":"GPU-3","deviceMemory":{"usage":""},"status":"Failed"}})");

  auto none = ConvertDBDevice2Device({});
  ASSERT_TRUE(none.has_value());
  EXPECT_THAT(*none, IsEmpty());
  EXPECT_EQ(v1::ToJson(*none), "[]");
}

TEST(DeviceConvertTest, UnreadableLabelsFailTheWholeList) {
  database::DBDeviceInfo good = ConvertDevice2DBDevice(FullDevice()).value();
  database::DBDeviceInfo bad = Row("GPU-9");
  bad.Labels = "";
  auto devices = ConvertDBDevice2Device({good, bad});
  ASSERT_FALSE(devices.has_value());
  EXPECT_THAT(
      devices.error(),
      StartsWith("convert db_devices's labels error, convert labels string to map failed, "));
}

}  // namespace
}  // namespace quellith::inside
