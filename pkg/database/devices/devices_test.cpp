// The device table over SQLite and MySQL: its natural key (uuid and ip),
// delete keys, listing keys and order.
#include "pkg/database/devices/devices.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test/db/db_fixture.h"
#include "util/db/row_string.h"

namespace quellith::database {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

DBDeviceInfo Device(std::optional<std::string> uuid, std::optional<std::string> ip) {
  DBDeviceInfo device;
  device.Uuid = std::move(uuid);
  device.IP = std::move(ip);
  return device;
}

std::vector<std::string> Uuids(const std::vector<DBDeviceInfo>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.Uuid.value_or("<none>"));
  return out;
}

std::vector<DBDeviceInfo> MustGet(const db::Conditions& conditions) {
  return dbtest::MustGetRows(Devices(), conditions);
}

class DeviceTableTest : public dbtest::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (HasFatalFailure()) return;
    auto made = Devices().CreateTable();
    ASSERT_TRUE(made.has_value()) << made.error();
  }
};

TEST_P(DeviceTableTest, SyncMatchesByUuidAndIp) {
  DBDeviceInfo first = Device("GPU-1", "10.0.0.1");
  first.Status = "Ready";
  first.Usage = "1Gi";
  ASSERT_TRUE(Devices().CreateOrUpdate(first).has_value());
  DBDeviceInfo update = Device("GPU-1", "10.0.0.1");
  update.Usage = "2Gi";
  ASSERT_TRUE(Devices().CreateOrUpdate(update).has_value());
  EXPECT_EQ(update.ID, first.ID);
  // The same UUID on another node is another device.
  ASSERT_TRUE(Devices().CreateOrUpdate(Device("GPU-1", "10.0.0.2")).has_value());

  auto rows = MustGet({{"uuid", "GPU-1"}});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].IP, "10.0.0.1");
  EXPECT_EQ(rows[0].Usage, "2Gi");
  EXPECT_EQ(rows[0].Status, "Ready");

  // Without a UUID or an IP nothing matches: every sync inserts anew.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(Devices().CreateOrUpdate(Device(std::nullopt, "10.0.0.3")).has_value());
    ASSERT_TRUE(Devices().CreateOrUpdate(Device("GPU-9", std::nullopt)).has_value());
  }
  EXPECT_EQ(MustGet({}).size(), 6u);
}

TEST_P(DeviceTableTest, UuidsThatDifferOnlyInCaseAreTwoDevices) {
  DBDeviceInfo upper = Device("u-GPU", "10.0.0.1");
  upper.Usage = "1Gi";
  ASSERT_TRUE(Devices().CreateOrUpdate(upper).has_value());
  DBDeviceInfo lower = Device("u-gpu", "10.0.0.1");
  lower.Usage = "2Gi";
  ASSERT_TRUE(Devices().CreateOrUpdate(lower).has_value());
  EXPECT_NE(lower.ID, upper.ID);
  auto rows = MustGet({{"uuid", "u-GPU"}});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Usage, "1Gi");
  EXPECT_EQ(MustGet({}).size(), 2u);
}

TEST_P(DeviceTableTest, DeleteByUuidOrIp) {
  ASSERT_TRUE(Devices().CreateOrUpdate(Device("GPU-1", "10.0.0.1")).has_value());
  ASSERT_TRUE(Devices().CreateOrUpdate(Device("GPU-2", "10.0.0.1")).has_value());
  ASSERT_TRUE(Devices().CreateOrUpdate(Device("GPU-3", "10.0.0.2")).has_value());

  ASSERT_TRUE(Devices().Delete(false, {{"uuid", "GPU-2"}}).has_value());
  EXPECT_THAT(Uuids(MustGet({})), ElementsAre("GPU-1", "GPU-3"));
  ASSERT_TRUE(Devices().Delete(true, {{"ip", "10.0.0.1"}}).has_value());
  EXPECT_THAT(Uuids(MustGet({})), ElementsAre("GPU-3"));
  EXPECT_THAT(MustGet({{"deleted_at", ""}}), IsEmpty());

  auto refused = Devices().Delete(true, {{"name", "GPU-3"}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Unsupport params name=GPU-3");
  EXPECT_THAT(Uuids(MustGet({})), ElementsAre("GPU-3"));
}

TEST_P(DeviceTableTest, ConditionKeysAndOrder) {
  struct Row {
    const char* uuid;
    const char* ip;
    const char* type;
    const char* product;
    const char* available;
    const char* factory;
    const char* runtime;
  };
  // Inserted out of order: the listing sorts by ip, type, product, then
  // available descending.
  const std::vector<Row> rows = {
      {"d4", "10.0.0.2", "gpu", "A100", "10Gi", "nvidia", "cuda"},
      {"d2", "10.0.0.1", "npu", "910", "1Gi", "huawei", "cann"},
      {"d1", "10.0.0.1", "gpu", "T4", "5Gi", "nvidia", "cuda"},
      {"d3", "10.0.0.1", "npu", "910", "0Gi", "huawei", "cann"},
  };
  for (const Row& r : rows) {
    DBDeviceInfo device = Device(r.uuid, r.ip);
    device.Type = r.type;
    device.Product = r.product;
    device.Available = r.available;
    device.Factory = r.factory;
    device.Runtime = r.runtime;
    device.DriverVersion = std::string(r.runtime) + "-1";
    device.RuntimeVersion = "v1";
    device.Status = "Ready";
    device.Labels = std::string(R"({"vendor":")") + r.factory + R"("})";
    ASSERT_TRUE(Devices().CreateOrUpdate(device).has_value());
  }
  using Terms = std::vector<std::string>;
  struct Case {
    const char* what;
    db::Conditions conditions;
    std::vector<std::string> uuids;
  };
  const std::vector<Case> cases = {
      {"order", {}, {"d1", "d2", "d3", "d4"}},
      {"ip", {{"ip", "10.0.0.1"}}, {"d1", "d2", "d3"}},
      {"type", {{"type", "npu"}}, {"d2", "d3"}},
      {"uuid", {{"uuid", "d4"}}, {"d4"}},
      {"status", {{"status", "Ready"}}, {"d1", "d2", "d3", "d4"}},
      {"factory", {{"factory", "huawei"}}, {"d2", "d3"}},
      {"product", {{"product", "T4"}}, {"d1"}},
      {"runtime", {{"runtime", "cuda"}}, {"d1", "d4"}},
      {"driver_version", {{"driver_version", "cann-1"}}, {"d2", "d3"}},
      {"runtime_version", {{"runtime_version", "v2"}}, {}},
      {"labels", {{"labels", Terms{"vendor=nvidia"}}}, {"d1", "d4"}},
      {"labels or with ip",
       {{"labels", Terms{"vendor=nvidia", "vendor=huawei"}},
        {"condition", "or"},
        {"ip", "10.0.0.2"}},
       {"d4"}},
      {"vaild_nodes", {{"vaild_nodes", "10.0.0.1"}}, {"d4"}},
      {"updated_at", {{"updated_at", "2000-01-01 00:00:00"}}, {"d1", "d2", "d3", "d4"}},
      {"updated_at in the future", {{"updated_at", "2999-01-01T00:00:00Z"}}, {}},
      {"unknown keys are ignored", {{"structured-data", "false"}}, {"d1", "d2", "d3", "d4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THAT(Uuids(MustGet(c.conditions)), ElementsAreArray(c.uuids));
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, DeviceTableTest, dbtest::AllStores(), dbtest::StoreName);

TEST(DeviceRowTest, JsonHidesTheBookkeepingBlock) {
  DBDeviceInfo device = Device("GPU-1", "10.0.0.1");
  device.CoreUtil = "0";
  device.Model.UpdatedAt = *v1::Time::Parse("2024-05-01T10:00:00Z");
  EXPECT_EQ(db::RowString(device), R"({"uuid":"GPU-1","ip":"10.0.0.1","coreUtil":"0"})");
  EXPECT_EQ(Devices().info().name, "resource_devices");
}

}  // namespace
}  // namespace quellith::database
