// The node, device and task lists through real HTTP: the keys each kind
// accepts, the checks on IPs and node types, and which rows they select.
#include <gmock/gmock.h>

#include <set>

#include "cmd/apiserver/app/router/resources/test_fixture.h"

namespace quellith::resourceroutes::testing {
namespace {

class ListRoutesTest : public ResourceRoutesTest {
 protected:
  void SetUp() override {
    ResourceRoutesTest::SetUp();
    if (HasFatalFailure()) return;
    Serve();
    if (HasFatalFailure()) return;
    Ok(Post("nodes/sync",
            R"([{"ip":"10.0.0.1","nodeType":"server","status":"Ready","labels":"{}"},)"
            R"({"ip":"10.0.0.2","nodeType":"end-side","status":"Ready","labels":"{}"}])"));
    Ok(Post("devices/sync", R"([{"uuid":"gpu-1","ip":"10.0.0.1","type":"gpu","labels":"{}"},)"
                            R"({"uuid":"gpu-2","ip":"10.0.0.2","type":"gpu","labels":"{}"}])"));
    Ok(Post("tasks/sync",
            R"([{"name":"t-1","hostIp":"10.0.0.1","state":"Running","jobName":"j"},)"
            R"({"name":"t-2","hostIp":"10.0.0.2","state":"Running","jobName":"j"}])"));
  }

  // The values of `field` in the raw rows of a sync=true list.
  std::set<std::string> Raw(const std::string& kind, const std::string& query,
                            const std::string& field) {
    const nlohmann::json data = Ok(Get(kind, "sync=true&" + query));
    std::set<std::string> values;
    if (!data.is_string()) {
      ADD_FAILURE() << "raw rows come as a JSON text: " << data.dump();
      return values;
    }
    for (const auto& row : nlohmann::json::parse(data.get<std::string>())) {
      values.insert(row.value(field, ""));
    }
    return values;
  }
};

// Every key of the three lists x every kind: accepted, or refused naming
// the key and its values.
TEST_P(ListRoutesTest, KeyMatrix) {
  struct Row {
    std::string key, value;
    bool nodes, devices, tasks;
  };
  const std::vector<Row> matrix = {
      {"sync", "true", true, true, true},
      {"ip", "10.0.0.1", true, true, true},
      {"host_ip", "10.0.0.1", false, false, true},
      {"labels", "zone", true, true, true},
      {"condition", "and", true, true, true},
      {"user-name", "admin", true, true, true},
      {"deleted_at", "true", true, true, true},
      {"vaild_nodes", "10.0.0.2", true, true, true},
      {"status", "Ready", true, true, false},
      {"updated_at", "2020-01-01T00:00:00Z", true, true, false},
      {"node_type", "server", true, false, false},
      {"structured-data", "false", true, false, false},
      {"type", "gpu", false, true, false},
      {"uuid", "gpu-1", false, true, false},
      {"factory", "f", false, true, false},
      {"product", "p", false, true, false},
      {"runtime", "r", false, true, false},
      {"driver_version", "1", false, true, false},
      {"runtime_version", "1", false, true, false},
      {"name", "t-1", false, false, true},
      {"state", "Running", false, false, true},
      {"job_name", "j", false, false, true},
      {"redirect", "false", false, false, false},
      {"token", "x", false, false, false},
  };
  const std::vector<std::pair<std::string, std::string>> kinds = {
      {"nodes", "Get nodes"}, {"devices", "Get devices"}, {"tasks", "Get tasks"}};
  for (const Row& row : matrix) {
    const bool accepted[] = {row.nodes, row.devices, row.tasks};
    for (size_t k = 0; k < kinds.size(); ++k) {
      SCOPED_TRACE(kinds[k].first + " " + row.key);
      const Reply reply = Get(kinds[k].first, row.key + "=" + row.value);
      if (accepted[k]) {
        EXPECT_EQ(reply.code, 0) << reply.message;
      } else {
        EXPECT_EQ(Err(reply), kinds[k].second + " resources failed, error Unsupport params " +
                                  row.key + "=[" + row.value + "]");
      }
    }
  }
  // All the values of a refused key, in order.
  EXPECT_EQ(Err(Get("devices", "structured-data=false&structured-data=x")),
            "Get devices resources failed, error Unsupport params structured-data=[false x]");
  EXPECT_EQ(Err(Get("tasks", "updated_at=2020-01-01T00:00:00Z")),
            "Get tasks resources failed, error Unsupport params "
            "updated_at=[2020-01-01T00:00:00Z]");
}

TEST_P(ListRoutesTest, IpAndNodeTypeChecks) {
  const std::string node_type =
      R"(your input --node-type=worker error, node type must in ["server", "end-side"], please check.)";
  const std::vector<std::tuple<std::string, std::string, std::string>> refused = {
      {"nodes", "ip=10.0.0.300",
       "Get nodes resources failed, error validation params ip=10.0.0.300 error, 10.0.0.300 is "
       "invalid ip address."},
      {"nodes", "ip=",
       "Get nodes resources failed, error validation params ip= error,  is "
       "invalid ip address."},
      {"devices", "ip=host-a",
       "Get devices resources failed, error validation params ip=host-a error, host-a is "
       "invalid ip address."},
      {"tasks", "ip=1.2.3",
       "Get tasks resources failed, error validation params host_ip=1.2.3 error, 1.2.3 is "
       "invalid ip address."},
      {"tasks", "host_ip=1.2.3",
       "Get tasks resources failed, error validation params host_ip=1.2.3 error, 1.2.3 is "
       "invalid ip address."},
      {"nodes", "node_type=worker",
       "Get nodes resources failed, error validation params node_type=worker error, " + node_type},
      {"nodes", "node_type=Server",
       "Get nodes resources failed, error validation params node_type=Server error, your input "
       "--node-type=Server error, node type must in [\"server\", \"end-side\"], please check."},
  };
  for (const auto& [kind, query, text] : refused) {
    SCOPED_TRACE(kind + "?" + query);
    EXPECT_EQ(Err(Get(kind, query)), text);
  }
  EXPECT_EQ(Raw("nodes", "node_type=server", "ip"), std::set<std::string>{"10.0.0.1"});
  EXPECT_EQ(Raw("nodes", "node_type=end-side", "ip"), std::set<std::string>{"10.0.0.2"});
  EXPECT_EQ(Raw("nodes", "ip=10.0.0.2", "ip"), std::set<std::string>{"10.0.0.2"});
  EXPECT_EQ(Raw("devices", "ip=10.0.0.2", "uuid"), std::set<std::string>{"gpu-2"});
  // "ip" and "host_ip" of a task list both select by the host.
  EXPECT_EQ(Raw("tasks", "ip=10.0.0.1", "name"), std::set<std::string>{"t-1"});
  EXPECT_EQ(Raw("tasks", "host_ip=10.0.0.1", "name"), std::set<std::string>{"t-1"});
  EXPECT_EQ(Raw("tasks", "vaild_nodes=10.0.0.1", "name"), std::set<std::string>{"t-2"});
}

TEST_P(ListRoutesTest, ReplyShapes) {
  // Raw rows without "sync" when structured data is turned off.
  const nlohmann::json raw = Ok(Get("nodes", "structured-data=false"));
  ASSERT_TRUE(raw.is_string()) << raw.dump();
  EXPECT_EQ(nlohmann::json::parse(raw.get<std::string>()).size(), 2u);
  // The structured lists.
  for (const char* kind : {"nodes", "devices", "tasks"}) {
    SCOPED_TRACE(kind);
    const nlohmann::json list = Ok(Get(kind));
    ASSERT_TRUE(list.is_object()) << list.dump();
    EXPECT_EQ(list.value("numbers", -1), 2);
  }
  const nlohmann::json none = Ok(Get("nodes", "ip=10.9.9.9"));
  EXPECT_EQ(none["numbers"], 0);
  EXPECT_TRUE(none["list"].is_null());
  const nlohmann::json no_devices = Ok(Get("devices", "ip=10.9.9.9"));
  EXPECT_EQ(no_devices["list"], nlohmann::json::array());
}

// The query value user-name=admin admits nobody and changes nothing.
TEST_P(ListRoutesTest, UserNameAdminGrantsNothing) {
  const Reply anonymous = Send("GET", "nodes", "user-name=admin&sync=true");
  EXPECT_THAT(Err(anonymous), ::testing::HasSubstr("authorization is nil"));
  EXPECT_EQ(Raw("nodes", "user-name=admin", "ip"), (std::set<std::string>{"10.0.0.1", "10.0.0.2"}));
  const Reply sync = Send("POST", "nodes/sync", "user-name=admin", "[]", bob_token_);
  EXPECT_THAT(Err(sync), ::testing::HasSubstr("only admin allow to use this api"));
}

INSTANTIATE_TEST_SUITE_P(Stores, ListRoutesTest, dbtest::AllStores(), dbtest::StoreName);

}  // namespace
}  // namespace quellith::resourceroutes::testing
