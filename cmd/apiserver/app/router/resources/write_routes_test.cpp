// Sync, delete and clear of nodes, devices and tasks through real HTTP:
// every check runs before the first write or delete.
#include <gmock/gmock.h>

#include <map>

#include "cmd/apiserver/app/router/resources/test_fixture.h"
#include "pkg/api/v1/sync_limits.h"
#include "pkg/database/devices/devices.h"
#include "pkg/database/nodes/nodes.h"
#include "pkg/database/tasks/tasks.h"

namespace quellith::resourceroutes::testing {
namespace {

using ::testing::StartsWith;

const std::string kNodeTypeRule = R"(node type must in ["server", "end-side"], please check.)";

class WriteRoutesTest : public ResourceRoutesTest {
 protected:
  void SetUp() override {
    ResourceRoutesTest::SetUp();
    if (HasFatalFailure()) return;
    Serve();
  }

  static std::vector<std::string> NodeIps(bool deleted = false) {
    db::Conditions conditions;
    if (deleted) conditions.emplace("deleted_at", "true");
    std::vector<std::string> ips;
    for (const auto& row : dbtest::MustGetRows(database::Nodes(), conditions)) {
      ips.push_back(row.IP.value_or(""));
    }
    return ips;
  }
  static std::vector<std::string> DeviceUuids(bool deleted = false) {
    db::Conditions conditions;
    if (deleted) conditions.emplace("deleted_at", "true");
    std::vector<std::string> uuids;
    for (const auto& row : dbtest::MustGetRows(database::Devices(), conditions)) {
      uuids.push_back(row.Uuid.value_or(""));
    }
    return uuids;
  }
  static std::vector<std::string> TaskNames() {
    std::vector<std::string> names;
    for (const auto& row : dbtest::MustGetRows(database::Tasks(), {})) names.push_back(row.Name);
    return names;
  }

  void SeedDevices() {
    Ok(Post("devices/sync", R"([{"uuid":"gpu-1","ip":"10.0.0.1","type":"gpu"},)"
                            R"({"uuid":"gpu-2","ip":"10.0.0.1","type":"gpu"},)"
                            R"({"uuid":"gpu-3","ip":"10.0.0.2","type":"gpu"}])"));
  }
};

TEST_P(WriteRoutesTest, NodeSyncChecksEveryRowBeforeWritingAny) {
  struct Case {
    const char* what;
    std::string body, error;
  };
  const std::vector<Case> cases = {
      {"third row with an invalid IP",
       R"([{"ip":"10.0.0.1","nodeType":"server"},{"ip":"10.0.0.2","nodeType":"end-side"},)"
       R"({"ip":"10.0.0.256","nodeType":"server"}])",
       "create or update nodes resources failed, validation params ip error, 10.0.0.256 is "
       "invalid ip address."},
      {"row without an IP", R"([{"ip":"10.0.0.1","nodeType":"server"},{"nodeType":"server"}])",
       "create or update nodes resources failed, validation params ip error,  is invalid ip "
       "address."},
      {"row without a node type", R"([{"ip":"10.0.0.1","nodeType":"server"},{"ip":"10.0.0.2"}])",
       "create or update nodes resources failed, validation params node_type error, your input "
       "--node-type= error, " +
           kNodeTypeRule},
      {"row with another node type",
       R"([{"ip":"10.0.0.1","nodeType":"server"},{"ip":"10.0.0.2","nodeType":"worker"}])",
       "create or update nodes resources failed, validation params node_type error, your input "
       "--node-type=worker error, " +
           kNodeTypeRule},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Err(Post("nodes/sync", c.body)), c.error);
    EXPECT_THAT(NodeIps(), ::testing::IsEmpty()) << "a refused sync wrote rows";
  }
  EXPECT_THAT(Err(Post("nodes/sync", R"({"ip":"10.0.0.1"})")),
              StartsWith("create or update nodes resources failed, error "));
  EXPECT_EQ(Ok(Post("nodes/sync", R"([{"ip":"10.0.0.1","nodeType":"server"},)"
                                  R"({"ip":"10.0.0.2","nodeType":"end-side"}])")),
            "Sync nodes success.");
  EXPECT_THAT(NodeIps(), ::testing::UnorderedElementsAre("10.0.0.1", "10.0.0.2"));
}

// One sync request may make the server write a bounded number of rows: a
// longer list is refused before any row is written.
TEST_P(WriteRoutesTest, SyncRefusesMoreRowsThanOneRequestMayCarry) {
  std::string rows = "[";
  for (size_t i = 0; i <= v1::kMaxSyncRows; ++i)
    rows += (i ? "," : "") + std::string(R"({"name":"t-)") + std::to_string(i) + R"("})";
  rows += "]";
  EXPECT_EQ(Err(Post("tasks/sync", rows)),
            "sync tasks resources failed, error sync refused, 2001 rows in one request, at most "
            "2000");
  EXPECT_THAT(TaskNames(), ::testing::IsEmpty());
}

TEST_P(WriteRoutesTest, DeviceAndTaskSyncChecks) {
  EXPECT_EQ(Err(Post("devices/sync", R"([{"uuid":"gpu-1","ip":"10.0.0.1"},)"
                                     R"({"uuid":"gpu-2","ip":"gpu-host"}])")),
            "sync create or update devices resources failed, validation params ip=gpu-host "
            "error, gpu-host is invalid ip address.");
  EXPECT_EQ(Err(Post("devices/sync", R"([{"uuid":"gpu-1"}])")),
            "sync create or update devices resources failed, validation params ip= error,  is "
            "invalid ip address.");
  EXPECT_THAT(DeviceUuids(), ::testing::IsEmpty());
  EXPECT_THAT(Err(Post("devices/sync", "[")),
              StartsWith("sync create or update devices resources failed, error "));
  // Task rows pass unchecked.
  EXPECT_EQ(Ok(Post("tasks/sync", "[]")), "Sync task success.");
  EXPECT_EQ(Ok(Post("tasks/sync", R"([{"name":"t-1","hostIp":"not-an-ip"}])")),
            "Sync task success.");
  EXPECT_THAT(TaskNames(), ::testing::ElementsAre("t-1"));
  EXPECT_THAT(Err(Post("tasks/sync", R"({"name":"t-1"})")),
              StartsWith("sync task resources failed, error "));
}

// The leader stores the task rows gathered from its members through this
// route: a row of another host, read there before the job moved to this
// node, never replaces the task this node runs (its IP from the node env
// file); everywhere else the row goes onto its name.
TEST_P(WriteRoutesTest, TaskSyncKeepsTheTaskThisNodeRuns) {
  const std::string own = kHost;
  Ok(Post("tasks/sync", R"([{"name":"j-0","hostIp":")" + own + R"(","resourceVersion":2},)"
                        R"({"name":"k-0","hostIp":"10.0.0.2","resourceVersion":2}])"));
  EXPECT_EQ(Ok(Post("tasks/sync", R"([{"name":"j-0","hostIp":"10.0.0.3","resourceVersion":1},)"
                                   R"({"name":"k-0","hostIp":"10.0.0.3","resourceVersion":3}])")),
            "Sync task success.");
  std::map<std::string, std::string> hosts;
  for (const auto& row : dbtest::MustGetRows(database::Tasks(), {}))
    hosts[row.Name] = row.HostIp.value_or("");
  EXPECT_EQ(hosts, (std::map<std::string, std::string>{{"j-0", own}, {"k-0", "10.0.0.3"}}));
}

// A refused key deletes nothing, whichever key the walk meets first.
TEST_P(WriteRoutesTest, DeleteKeysAreCheckedBeforeAnyDelete) {
  Ok(Post("nodes/sync", R"([{"ip":"10.0.0.1","nodeType":"server"},)"
                        R"({"ip":"10.0.0.2","nodeType":"server"}])"));
  SeedDevices();
  Ok(Post("tasks/sync",
          R"([{"name":"t-1","hostIp":"10.0.0.1"},{"name":"t-2","hostIp":"10.0.0.2"}])"));
  struct Case {
    std::string path, body, error;
  };
  const std::vector<Case> cases = {
      {"nodes/delete", R"({"ip":["10.0.0.1"],"sync":["true"]})",
       "delete nodes resources failed, Unsupport params sync=[true]"},
      {"nodes/delete", R"({"ip":["10.0.0.1","10.0.0.2"],"name":["a"]})",
       "delete nodes resources failed, Unsupport params name=[a]"},
      {"nodes/delete", R"({"ip":["10.0.0.1","10.0.0.x"]})",
       "delete nodes resources failed, validation params ip=10.0.0.x error, 10.0.0.x is "
       "invalid ip address."},
      {"devices/delete", R"({"uuid":["gpu-1"],"sync":["true"]})",
       "delete devices resources failed, Unsupport params sync=[true]"},
      {"devices/delete", R"({"uuid":["gpu-1"],"ip":["10.0.0.1","bad"]})",
       "delete devices resources failed, validation params ip=bad error, bad is invalid ip "
       "address."},
      {"tasks/delete", R"({"name":["t-1"],"ip":["10.0.0.1"]})",
       "delete task resources failed, Unsupport params ip=[10.0.0.1]"},
      {"tasks/delete", R"({"force-delete":["true"],"name":["t-1","t-2"],"sync":["true"]})",
       "delete task resources failed, Unsupport params sync=[true]"},
      {"tasks/delete", "[1]",
       "delete tasks resources failed, get conditions params failed, parse json params failed, "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body);
    EXPECT_THAT(Err(Post(c.path, c.body)), StartsWith(c.error));
    EXPECT_THAT(NodeIps(), ::testing::UnorderedElementsAre("10.0.0.1", "10.0.0.2"));
    EXPECT_THAT(DeviceUuids(), ::testing::UnorderedElementsAre("gpu-1", "gpu-2", "gpu-3"));
    EXPECT_THAT(TaskNames(), ::testing::UnorderedElementsAre("t-1", "t-2"));
  }
  // The query joins the body's keys.
  EXPECT_EQ(Err(Send("POST", "nodes/delete", "sync=true", R"({"ip":["10.0.0.1"]})", admin_token_)),
            "delete nodes resources failed, Unsupport params sync=[true]");
  EXPECT_THAT(NodeIps(), ::testing::UnorderedElementsAre("10.0.0.1", "10.0.0.2"));

  EXPECT_EQ(Ok(Post("nodes/delete", R"({"ip":["10.0.0.1"]})")), "delete nodes resources success.");
  EXPECT_THAT(NodeIps(), ::testing::ElementsAre("10.0.0.2"));
  EXPECT_THAT(NodeIps(true), ::testing::ElementsAre("10.0.0.1"));
  EXPECT_EQ(Ok(Post("tasks/delete", R"({"name":["t-1","t-2"],"force-delete":["true"]})")),
            "delete task resources success.");
  EXPECT_THAT(TaskNames(), ::testing::IsEmpty());
}

TEST_P(WriteRoutesTest, DeviceDeleteSoftAndForced) {
  SeedDevices();
  EXPECT_EQ(Ok(Post("devices/delete", R"({"uuid":["gpu-1","gpu-2"]})")),
            "delete devices from database success.");
  EXPECT_THAT(DeviceUuids(), ::testing::ElementsAre("gpu-3"));
  EXPECT_THAT(DeviceUuids(true), ::testing::UnorderedElementsAre("gpu-1", "gpu-2"));
  // "force-delete" other than "true" keeps the delete soft.
  EXPECT_EQ(Ok(Post("devices/delete", R"({"uuid":["gpu-3"],"force-delete":["yes"]})")),
            "delete devices from database success.");
  EXPECT_THAT(DeviceUuids(true), ::testing::UnorderedElementsAre("gpu-1", "gpu-2", "gpu-3"));

  SeedDevices();
  EXPECT_EQ(Ok(Post("devices/delete",
                    R"({"uuid":["gpu-1","gpu-2"],"force-delete":["true"],"ip":["10.0.0.1"]})")),
            "delete devices from database success.");
  EXPECT_THAT(DeviceUuids(), ::testing::ElementsAre("gpu-3"));
  // The forced delete removed the soft-deleted rows of the first round that
  // it selects as well as the live ones.
  EXPECT_THAT(DeviceUuids(true), ::testing::ElementsAre("gpu-3"));
}

TEST_P(WriteRoutesTest, Clears) {
  Ok(Post("nodes/sync", R"([{"ip":"10.0.0.1","nodeType":"server"}])"));
  SeedDevices();
  Ok(Post("tasks/sync", R"([{"name":"t-1"}])"));
  Ok(Post("nodes/delete", R"({"ip":["10.0.0.1"]})"));
  EXPECT_EQ(Ok(Post("nodes/clear", "")), "clear nodes resources table success.");
  EXPECT_EQ(Ok(Post("devices/clear", "")), "clear devices from database success.");
  EXPECT_EQ(Ok(Post("tasks/clear", "")), "clear task resources table success.");
  EXPECT_THAT(NodeIps(), ::testing::IsEmpty());
  EXPECT_THAT(NodeIps(true), ::testing::IsEmpty()) << "a clear removes soft-deleted rows too";
  EXPECT_THAT(DeviceUuids(), ::testing::IsEmpty());
  EXPECT_THAT(TaskNames(), ::testing::IsEmpty());
}

// Writes and reads reach the tables only through the checks above: a
// non-administrator cannot sync, delete or clear.
TEST_P(WriteRoutesTest, OnlyTheAdministratorWrites) {
  Ok(Post("nodes/sync", R"([{"ip":"10.0.0.1","nodeType":"server"}])"));
  for (const char* path : {"nodes/delete", "nodes/clear", "devices/clear", "tasks/delete"}) {
    SCOPED_TRACE(path);
    EXPECT_THAT(Err(Send("POST", path, "", R"({"ip":["10.0.0.1"]})", bob_token_)),
                ::testing::HasSubstr("only admin allow to use this api"));
  }
  EXPECT_THAT(NodeIps(), ::testing::ElementsAre("10.0.0.1"));
}

INSTANTIATE_TEST_SUITE_P(Stores, WriteRoutesTest, dbtest::AllStores(), dbtest::StoreName);

}  // namespace
}  // namespace quellith::resourceroutes::testing
