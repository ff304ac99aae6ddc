// Shared by the tests of this package: a fresh store with the five resource
// tables, small API objects, and readers for what the services return.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "pkg/api/v1/types.h"
#include "pkg/apiserver/handler/resources/list_reply.h"
#include "pkg/apiserver/handler/resources/service.h"
#include "pkg/database/actions/actions.h"
#include "pkg/database/devices/devices.h"
#include "pkg/database/jobs/jobs.h"
#include "pkg/database/nodes/nodes.h"
#include "pkg/database/tasks/tasks.h"
#include "test/db/db_fixture.h"
#include "test/values.h"

namespace quellith::resources::testing {

class ResourceStoreTest : public dbtest::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(database::Nodes().CreateTable());
    ASSERT_TRUE(database::Devices().CreateTable());
    ASSERT_TRUE(database::Jobs().CreateTable());
    ASSERT_TRUE(database::Tasks().CreateTable());
    ASSERT_TRUE(database::Actions().CreateTable());
  }
};

inline v1::NodeResource Node(std::string ip, std::string node_type = v1::kNodeTypeServer) {
  v1::NodeResource node;
  node.TypeMeta.Kind = "Node";
  node.ObjectMeta.Name = ip;
  node.Spec.IP = std::move(ip);
  node.Spec.NodeType = std::move(node_type);
  node.Status.State = "Ready";
  return node;
}

inline database::DBDeviceInfo DeviceRow(std::string uuid, std::string ip) {
  database::DBDeviceInfo row;
  row.Uuid = std::move(uuid);
  row.IP = std::move(ip);
  row.Type = "gpu";
  row.Labels = "{}";
  return row;
}

// A job asking for `cpu` and `memory`, with one restriction.
inline v1::Job Job(std::string name, std::string_view cpu = "1", std::string_view memory = "1Gi") {
  v1::Job job;
  job.ObjectMeta.Name = std::move(name);
  job.Spec.Model = "resnet";
  job.Spec.Requests = v1::ResourceSets{.CPU = fixtures::Q(cpu), .Memory = fixtures::Q(memory)};
  job.Spec.Restrictions = {v1::Restriction{.Conditions = {{"zone", "a"}}}};
  return job;
}

inline v1::Task Task(std::string name, std::string host) {
  v1::Task task;
  task.ObjectMeta.Name = std::move(name);
  task.Spec.Requests = v1::ResourceSets{.CPU = fixtures::Q("1")};
  task.Status.State = "Running";
  task.Status.HostIp = std::move(host);
  return task;
}

// Whether the service's write was done; a failure fails the test.
inline bool Ok(const Outcome& result) {
  EXPECT_TRUE(result.has_value()) << result.error();
  return result.has_value();
}

// The service's error; a success fails the test and gives "".
inline std::string Err(const Outcome& result) {
  EXPECT_FALSE(result.has_value());
  return result.has_value() ? "" : result.error().text();
}

// A listing as a route answers it: whether it holds raw rows, the reply's
// "data" text, and the JSON of the list itself (raw rows decoded once).
struct Rendered {
  bool raw_rows = false;
  std::string data;
  std::string json;
};
using RenderedResult = Result<Rendered>;

template <class L>
RenderedResult Render(const ListingResult<L>& result) {
  if (!result) return ErrorOf(result);
  Rendered rendered{.raw_rows = (*result)->raw_rows, .data = *ListingData(**result)};
  rendered.json =
      rendered.raw_rows ? nlohmann::json::parse(rendered.data).get<std::string>() : rendered.data;
  return rendered;
}

// The JSON of a listing; a failure fails the test and gives null.
inline nlohmann::json Listed(const RenderedResult& result) {
  EXPECT_TRUE(result.has_value()) << result.error();
  if (!result) return nullptr;
  return nlohmann::json::parse(result->json, nullptr, false);
}
template <class L>
nlohmann::json Listed(const ListingResult<L>& result) {
  return Listed(Render(result));
}

// The one live job row of a name (an empty row when there is not one).
inline database::DBJobInfo StoredJob(const std::string& name) {
  auto rows = dbtest::MustGetRows(database::Jobs(), {{"name", name}});
  EXPECT_EQ(rows.size(), 1u) << name;
  return rows.empty() ? database::DBJobInfo{} : rows.front();
}

}  // namespace quellith::resources::testing
