// The listings of nodes, devices, jobs and tasks over both stores: raw rows
// and structured lists, the empty replies of each kind, and the
// "structured-data" condition.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "pkg/apiserver/handler/resources/devices_server.h"
#include "pkg/apiserver/handler/resources/jobs_server.h"
#include "pkg/apiserver/handler/resources/list_reply.h"
#include "pkg/apiserver/handler/resources/nodes_server.h"
#include "pkg/apiserver/handler/resources/tasks_server.h"
#include "pkg/apiserver/handler/resources/test_fixture.h"
#include "pkg/inside/nodes.h"

namespace quellith::resources {
namespace {

using namespace testing;  // NOLINT
using ::testing::StartsWith;

// One kind's listing, and a way to store one row of it.
struct Kind {
  const char* name;
  std::function<RenderedResult(bool sync, const db::Conditions&)> get;
  std::function<void()> put;
  const char* key;         // a JSON key of its raw rows
  const char* empty_list;  // its structured reply without rows
};

std::vector<Kind> Kinds() {
  return {
      {"nodes",
       [](bool sync, const db::Conditions& c) { return Render(NodesAPIServer().Get(sync, c)); },
       [] { Ok(NodesAPIServer().Sync({inside::ConvertNode2DBNode(Node("10.0.0.1")).value()})); },
       "ip", R"({"numbers":0,"list":null})"},
      {"devices",
       [](bool sync, const db::Conditions& c) { return Render(DeviceAPIServer().Get(sync, c)); },
       [] { Ok(DeviceAPIServer().Sync({DeviceRow("GPU-1", "10.0.0.1")})); }, "uuid",
       R"({"numbers":0,"list":[]})"},
      {"jobs",
       [](bool sync, const db::Conditions& c) { return Render(JobsAPIServer().Get(sync, c)); },
       [] {
         const v1::Job job = Job("train");
         Ok(JobsAPIServer().Create(&job));
       },
       "requests", R"({"numbers":0,"list":null})"},
      {"tasks",
       [](bool sync, const db::Conditions& c) { return Render(TasksAPIServer().Get(sync, c)); },
       [] { Ok(TasksAPIServer().Create(Task("train-0", "10.0.0.1"))); }, "hostIp",
       R"({"numbers":0,"list":null})"},
  };
}

class ListingTest : public ResourceStoreTest {};

TEST_P(ListingTest, SyncGivesRawRowsAndEmptyTablesTheirEmptyReplies) {
  for (const Kind& kind : Kinds()) {
    SCOPED_TRACE(kind.name);
    auto raw = kind.get(true, {{"sync", "true"}});
    ASSERT_TRUE(raw.has_value()) << raw.error();
    EXPECT_TRUE(raw->raw_rows);
    EXPECT_EQ(raw->json, "[]");
    // The reply's data carries the array as a JSON string.
    EXPECT_EQ(raw->data, R"("[]")");

    auto structured = kind.get(false, {});
    ASSERT_TRUE(structured.has_value()) << structured.error();
    EXPECT_FALSE(structured->raw_rows);
    EXPECT_EQ(structured->json, kind.empty_list);
    EXPECT_EQ(structured->data, kind.empty_list);

    kind.put();
    const auto rows = Listed(kind.get(true, {}));
    ASSERT_TRUE(rows.is_array());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].contains(kind.key)) << rows[0];
    // The rows' own keys; the bookkeeping times stay hidden.
    EXPECT_TRUE(rows[0].contains("id")) << rows[0];
    EXPECT_FALSE(rows[0].contains("CreatedAt")) << rows[0];

    const auto list = Listed(kind.get(false, {}));
    EXPECT_EQ(list["numbers"], 1) << list;
    ASSERT_EQ(list["list"].size(), 1u) << list;
  }
}

TEST_P(ListingTest, StructuredDataFalseAsksNodesAndJobsForRawRows) {
  for (const Kind& kind : Kinds()) kind.put();
  const struct {
    const char* what;
    db::CondValue value;
    bool raw;  // for nodes and jobs; devices and tasks never take the condition
  } cases[] = {
      {"text false", std::string("false"), true},
      {"boolean false", false, true},
      {"one-text list", std::vector<std::string>{"false"}, true},
      {"False", std::string("False"), false},
      {"text true", std::string("true"), false},
      {"boolean true", true, false},
      {"two-text list", std::vector<std::string>{"false", "false"}, false},
      {"empty text", std::string(""), false},
  };
  for (const Kind& kind : Kinds()) {
    const bool takes_it = std::string(kind.name) == "nodes" || std::string(kind.name) == "jobs";
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(kind.name) + ": " + c.what);
      auto reply = kind.get(false, {{"structured-data", c.value}});
      ASSERT_TRUE(reply.has_value()) << reply.error();
      EXPECT_EQ(reply->raw_rows, takes_it && c.raw);
      const auto json = nlohmann::json::parse(reply->json);
      EXPECT_EQ(json.is_array(), takes_it && c.raw) << json;
    }
  }
}

TEST_P(ListingTest, StructuredListsCarryTheConvertedObjectsAndTheConditionsSelect) {
  NodesAPIServer nodes;
  Ok(nodes.Sync({inside::ConvertNode2DBNode(Node("10.0.0.1")).value(),
                 inside::ConvertNode2DBNode(Node("10.0.0.2", v1::kNodeTypeEndSide)).value()}));
  const auto list = Listed(nodes.Get(false, {{"ip", "10.0.0.2"}, {"sync", "false"}}));
  EXPECT_EQ(list["numbers"], 1);
  ASSERT_EQ(list["list"].size(), 1u);
  EXPECT_EQ(list["list"][0]["kind"], "Node");
  EXPECT_EQ(list["list"][0]["spec"]["nodeType"], "end-side");

  DeviceAPIServer devices;
  Ok(devices.Sync({DeviceRow("GPU-1", "10.0.0.1"), DeviceRow("GPU-2", "10.0.0.2")}));
  const auto device_list = Listed(devices.Get(false, {{"ip", "10.0.0.1"}}));
  EXPECT_EQ(device_list["numbers"], 1);
  EXPECT_EQ(device_list["list"][0]["metadata"]["name"], "GPU-1");

  const v1::Job job = Job("train");
  Ok(JobsAPIServer().Create(&job));
  const auto jobs = Listed(JobsAPIServer().Get(false, {{"name", "train"}}));
  EXPECT_EQ(jobs["list"][0]["status"]["state"], "Pending");
  EXPECT_EQ(jobs["list"][0]["spec"]["requests"]["memory"], "1Gi");
}

TEST_P(ListingTest, OneUnreadableRowFailsTheStructuredListButNotTheRawRows) {
  database::DBNodeInfo bad = inside::ConvertNode2DBNode(Node("10.0.0.9")).value();
  bad.Capacity = "{not json";
  ASSERT_TRUE(database::Nodes().CreateOrUpdate(bad).has_value());
  Ok(NodesAPIServer().Sync({inside::ConvertNode2DBNode(Node("10.0.0.1")).value()}));

  EXPECT_FALSE(NodesAPIServer().Get(false, {}).has_value());
  const auto rows = Listed(NodesAPIServer().Get(true, {}));
  EXPECT_EQ(rows.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Stores, ListingTest, dbtest::AllStores(), dbtest::StoreName);

}  // namespace
}  // namespace quellith::resources
