// Deletes, clears and the row syncs of nodes, devices and tasks (and the
// job deletes) over both stores: every key is checked before anything is
// deleted, soft and forced deletes, and syncs keyed by each kind's natural
// key.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "pkg/apiserver/handler/resources/actions_server.h"
#include "pkg/apiserver/handler/resources/devices_server.h"
#include "pkg/apiserver/handler/resources/jobs_server.h"
#include "pkg/apiserver/handler/resources/nodes_server.h"
#include "pkg/apiserver/handler/resources/tasks_server.h"
#include "pkg/apiserver/handler/resources/test_fixture.h"
#include "pkg/inside/nodes.h"
#include "pkg/inside/tasks.h"

namespace quellith::resources {
namespace {

// The node of the server under test, which runs none of the tasks below.
constexpr const char* kOwnIp = "10.0.0.5";

using namespace testing;  // NOLINT
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

std::vector<std::string> NodeIps(const db::Conditions& conditions = {}) {
  std::vector<std::string> ips;
  for (const auto& row : dbtest::MustGetRows(database::Nodes(), conditions)) {
    ips.push_back(row.IP.value_or("") + "/" + row.NodeType.value_or(""));
  }
  return ips;
}

std::vector<std::string> DeviceUuids(const db::Conditions& conditions = {}) {
  std::vector<std::string> uuids;
  for (const auto& row : dbtest::MustGetRows(database::Devices(), conditions)) {
    uuids.push_back(row.Uuid.value_or(""));
  }
  return uuids;
}

// Job names, a soft-deleted one marked with a trailing "~".
std::vector<std::string> JobNames() {
  std::vector<std::string> names;
  for (const auto& row : dbtest::MustGetRows(database::Jobs(), {})) {
    names.push_back(row.Name + (row.Model.DeletedAt ? "~" : ""));
  }
  return names;
}

std::vector<std::string> TaskNames(const db::Conditions& conditions = {}) {
  std::vector<std::string> names;
  for (const auto& row : dbtest::MustGetRows(database::Tasks(), conditions)) names.push_back(row.Name);
  return names;
}

class DeleteClearSyncTest : public ResourceStoreTest {
 protected:
  void PutNodes() {
    Ok(NodesAPIServer().Sync({inside::ConvertNode2DBNode(Node("10.0.0.1")).value(),
                              inside::ConvertNode2DBNode(Node("10.0.0.2")).value(),
                              inside::ConvertNode2DBNode(Node("10.0.0.3")).value()}));
  }
  void PutDevices() {
    Ok(DeviceAPIServer().Sync({DeviceRow("GPU-1", "10.0.0.1"), DeviceRow("GPU-2", "10.0.0.1"),
                               DeviceRow("GPU-3", "10.0.0.2")}));
  }
  void PutJobs() {
    for (const char* name : {"a", "b", "c"}) {
      const v1::Job job = Job(name);
      Ok(JobsAPIServer().Create(&job));
    }
  }
  void PutTasks() {
    Ok(TasksAPIServer().Sync({*inside::ConvertTask2DBTask(Task("a-0", "10.0.0.1")),
                              *inside::ConvertTask2DBTask(Task("b-0", "10.0.0.2"))},
                             kOwnIp));
  }
};

TEST_P(DeleteClearSyncTest, AnUnacceptedKeyRefusesTheWholeDeleteBeforeAnyRowGoes) {
  PutNodes();
  PutDevices();
  PutJobs();
  PutTasks();
  // Each refused key sorts after an accepted one, which is not deleted.
  const struct {
    const char* kind;
    std::function<Outcome()> del;
    const char* error;
  } cases[] = {
      {"nodes: node type",
       [] {
         return NodesAPIServer().Delete(true, {{"ip", {"10.0.0.1"}}, {"node_type", {"x"}}});
       },
       "Unsupport params key=node_type"},
      {"nodes: sync flag inside a bad request",
       [] {
         return NodesAPIServer().Delete(
             false, {{"ip", {"10.0.0.1"}}, {"sync", {"true"}}, {"uuid", {"a", "b"}}});
       },
       "Unsupport params key=uuid"},
      {"devices: name",
       [] {
         return DeviceAPIServer().Delete(true,
                                         {{"ip", {"10.0.0.1"}}, {"name", {"GPU-1", "GPU-2"}}});
       },
       "Unsupport params name=[GPU-1 GPU-2]"},
      {"jobs: ip",
       [] {
         return JobsAPIServer().Delete(true, {{"ip", {"10.0.0.1"}}, {"name", {"a"}}});
       },
       "Unsupport params ip=[10.0.0.1]"},
      {"tasks: ip",
       [] {
         return TasksAPIServer().Delete(true, {{"ip", {"10.0.0.1"}}, {"name", {"a-0"}}});
       },
       "Unsupport params ip=[10.0.0.1]"},
      {"tasks: job name",
       [] {
         return TasksAPIServer().Delete(true, {{"job_name", {"a"}}, {"name", {"a-0"}}});
       },
       "Unsupport params job_name=[a]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(Err(c.del()), c.error);
  }
  EXPECT_EQ(NodeIps().size(), 3u);
  EXPECT_EQ(DeviceUuids().size(), 3u);
  EXPECT_THAT(JobNames(), ::testing::UnorderedElementsAre("a", "b", "c"));
  EXPECT_THAT(TaskNames(), ElementsAre("a-0", "b-0"));
}

TEST_P(DeleteClearSyncTest, SoftAndForcedDeletesByEveryValueOfTheKeys) {
  PutNodes();
  PutDevices();
  PutJobs();
  PutTasks();

  // Nodes: two IPs, soft; the rows are kept with a deletion time.
  EXPECT_TRUE(Ok(NodesAPIServer().Delete(
      false, {{"ip", {"10.0.0.1", "10.0.0.2"}}, {"force-delete", {"false"}}})));
  EXPECT_THAT(NodeIps(), ElementsAre("10.0.0.3/server"));
  EXPECT_EQ(NodeIps({{"deleted_at", "true"}}).size(), 2u);

  // Devices: soft by ip, forced by uuid.
  EXPECT_TRUE(Ok(DeviceAPIServer().Delete(false, {{"ip", {"10.0.0.2"}}})));
  EXPECT_THAT(DeviceUuids(), ::testing::UnorderedElementsAre("GPU-1", "GPU-2"));
  EXPECT_THAT(DeviceUuids({{"deleted_at", "true"}}), ElementsAre("GPU-3"));
  Ok(DeviceAPIServer().Delete(true, {{"uuid", {"GPU-1"}}}));
  EXPECT_THAT(DeviceUuids(), ElementsAre("GPU-2"));
  EXPECT_THAT(DeviceUuids({{"deleted_at", "true"}}), ElementsAre("GPU-3"));

  // Jobs: "a" soft (listed as Deleting), then "b" and "c" for good.
  EXPECT_TRUE(Ok(JobsAPIServer().Delete(false, {{"name", {"a"}}})));
  const auto listed = Listed(JobsAPIServer().Get(false, {{"name", "a"}}));
  EXPECT_EQ(listed["list"][0]["status"]["state"], "Deleting") << listed;
  Ok(JobsAPIServer().Delete(true, {{"name", {"b", "c"}}}));
  EXPECT_THAT(JobNames(), ElementsAre("a~"));

  // Tasks: forced by name.
  EXPECT_TRUE(Ok(TasksAPIServer().Delete(true, {{"name", {"a-0", "b-0"}}})));
  EXPECT_THAT(TaskNames(), IsEmpty());
  EXPECT_THAT(TaskNames({{"deleted_at", "true"}}), IsEmpty());

  // No key deletes nothing and succeeds.
  EXPECT_TRUE(Ok(NodesAPIServer().Delete(true, {})));
  EXPECT_THAT(NodeIps(), ElementsAre("10.0.0.3/server"));
}

// One device reported by two nodes is two rows. Named with IPs, the uuids
// take only those IPs' rows, soft or forced; the other node's row stays.
TEST_P(DeleteClearSyncTest, UuidsWithIpsDeleteOnlyTheRowsOfThoseIps) {
  Ok(DeviceAPIServer().Sync({DeviceRow("GPU-1", "10.0.0.1"), DeviceRow("GPU-2", "10.0.0.1"),
                             DeviceRow("GPU-1", "10.0.0.2"), DeviceRow("GPU-2", "10.0.0.2"),
                             DeviceRow("GPU-3", "10.0.0.2")}));
  auto rows = [](const db::Conditions& conditions = {}) {
    std::vector<std::string> out;
    for (const auto& row : dbtest::MustGetRows(database::Devices(), conditions))
      out.push_back(row.Uuid.value_or("") + "@" + row.IP.value_or(""));
    return out;
  };
  EXPECT_TRUE(Ok(DeviceAPIServer().Delete(false, {{"ip", {"10.0.0.2"}}, {"uuid", {"GPU-1"}}})));
  EXPECT_THAT(rows({{"deleted_at", "true"}}), ElementsAre("GPU-1@10.0.0.2"));
  Ok(DeviceAPIServer().Delete(
      true, {{"force-delete", {"true"}}, {"ip", {"10.0.0.2"}}, {"uuid", {"GPU-1", "GPU-2"}}}));
  EXPECT_THAT(rows(), ::testing::UnorderedElementsAre("GPU-1@10.0.0.1", "GPU-2@10.0.0.1",
                                                      "GPU-3@10.0.0.2"));
  EXPECT_THAT(rows({{"deleted_at", "true"}}), IsEmpty());
  // A uuid alone still names its rows on every node.
  Ok(DeviceAPIServer().Delete(true, {{"uuid", {"GPU-1"}}}));
  EXPECT_THAT(rows(), ::testing::UnorderedElementsAre("GPU-2@10.0.0.1", "GPU-3@10.0.0.2"));
}

TEST_P(DeleteClearSyncTest, AFailingValueNamesItAndKeepsWhatWasDeletedBefore) {
  PutJobs();
  // The first value removes every job created before it; the unreadable
  // second one ends the call, and the removal stays.
  const std::string error = Err(JobsAPIServer().Delete(
      true, {{"before_created_at", {"2999-01-01T00:00:00Z", "not-a-time"}}}));
  EXPECT_THAT(error, StartsWith("delete jobs=not-a-time failed from database, ")) << error;
  EXPECT_THAT(JobNames(), IsEmpty());
}

TEST_P(DeleteClearSyncTest, ClearsEmptyEachTableForGood) {
  PutNodes();
  PutDevices();
  PutJobs();
  PutTasks();
  Ok(ResourceActionAPIServer().Create({v1::ResourceAction{.Action = "add", .Kind = "Node"}}));
  Ok(JobsAPIServer().Delete(false, {{"name", {"a"}}}));

  EXPECT_TRUE(Ok(NodesAPIServer().Clear()));
  EXPECT_TRUE(Ok(DeviceAPIServer().Clear()));
  EXPECT_TRUE(Ok(JobsAPIServer().Clear()));
  EXPECT_TRUE(Ok(TasksAPIServer().Clear()));
  EXPECT_TRUE(Ok(ResourceActionAPIServer().Clear()));

  EXPECT_THAT(NodeIps(), IsEmpty());
  EXPECT_THAT(NodeIps({{"deleted_at", "true"}}), IsEmpty());
  EXPECT_THAT(DeviceUuids(), IsEmpty());
  EXPECT_THAT(JobNames(), IsEmpty());
  EXPECT_THAT(TaskNames(), IsEmpty());
  EXPECT_THAT(dbtest::MustGetRows(database::Actions(), {}), IsEmpty());
}

TEST_P(DeleteClearSyncTest, SyncsWriteEachRowOntoItsNaturalKeyWhateverItsPostedId) {
  PutNodes();
  PutDevices();
  PutTasks();

  // Node: same ip and node type updates; the same ip as end-side is a new
  // node. A posted id never picks the row.
  database::DBNodeInfo changed = inside::ConvertNode2DBNode(Node("10.0.0.1")).value();
  changed.Reason = "disk full";
  changed.ID = 2;
  database::DBNodeInfo end_side =
      inside::ConvertNode2DBNode(Node("10.0.0.1", v1::kNodeTypeEndSide)).value();
  end_side.ID = 1;
  EXPECT_TRUE(Ok(NodesAPIServer().Sync({changed, end_side})));
  EXPECT_EQ(NodeIps().size(), 4u);
  auto first =
      dbtest::MustGetRows(database::Nodes(), {{"ip", "10.0.0.1"}, {"node_type", "server"}});
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].Reason, "disk full");
  auto second = dbtest::MustGetRows(database::Nodes(), {{"ip", "10.0.0.2"}});
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].Reason, "");

  // Device: same uuid and ip updates; the same uuid on another node is new.
  database::DBDeviceInfo moved = DeviceRow("GPU-1", "10.0.0.9");
  database::DBDeviceInfo busy = DeviceRow("GPU-1", "10.0.0.1");
  busy.Status = "Failed";
  EXPECT_TRUE(Ok(DeviceAPIServer().Sync({moved, busy})));
  EXPECT_EQ(DeviceUuids().size(), 4u);
  auto gpu1 = dbtest::MustGetRows(database::Devices(), {{"uuid", "GPU-1"}, {"ip", "10.0.0.1"}});
  ASSERT_EQ(gpu1.size(), 1u);
  EXPECT_EQ(gpu1[0].Status, "Failed");

  // Task: same name updates.
  database::DBTask task = *inside::ConvertTask2DBTask(Task("a-0", "10.0.0.7"));
  task.ID = 99;
  EXPECT_TRUE(Ok(TasksAPIServer().Sync({task}, kOwnIp)));
  EXPECT_THAT(TaskNames({{"host_ip", "10.0.0.7"}}), ElementsAre("a-0"));
  EXPECT_THAT(TaskNames(), ElementsAre("a-0", "b-0"));
}

INSTANTIATE_TEST_SUITE_P(Stores, DeleteClearSyncTest, dbtest::AllStores(), dbtest::StoreName);

}  // namespace
}  // namespace quellith::resources
