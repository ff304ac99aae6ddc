#include "pkg/networking/wire.h"

#include <gtest/gtest.h>

#include "pkg/api/v1/json.h"
#include "pkg/api/v1/testing/filled_row.h"

namespace quellith::networking {
namespace {

v1::NodeCommon Member(std::string ip, std::string type) {
  v1::NodeCommon node;
  node.Node = {.IP = std::move(ip), .NodeType = std::move(type)};
  return node;
}

TEST(NetworkingWire, SyncBodies) {
  v1::NodeCommon local = Member("198.18.0.1", "server");
  local.HostName = "node-1";
  local.Status = "Running";
  local.VerificationCode = "0042";
  local.LastVersion = 1765925253123;

  NetworkingSyncInfo startup;
  startup.UpdateNodes = std::vector{local};
  EXPECT_EQ(SyncInfoJson(startup),
            R"({"UpdateNodes":[{"ip":"198.18.0.1","node_type":"server","host_name":"node-1",)"
            R"("status":"Running","verification_code":"0042","last_version":1765925253123}],)"
            R"("DeleteNodes":null,"SyncActions":null})");

  NetworkingSyncInfo push;
  push.UpdateNodes.emplace();
  push.DeleteNodes.emplace();
  push.SyncActions.emplace();
  EXPECT_EQ(SyncInfoJson(push), R"({"UpdateNodes":[],"DeleteNodes":[],"SyncActions":[]})");
}

TEST(NetworkingWire, MemberRecordsLeaveOutOnlyWhatIsUnset) {
  struct Case {
    const char* name;
    v1::NodeCommon node;
    const char* json;
  };
  v1::NodeCommon bare = Member("198.18.0.2", "end-side");
  v1::NodeCommon add_action = bare;
  add_action.LastAction = 0;
  v1::NodeCommon empty_user = bare;
  empty_user.User = "";
  empty_user.Status = "";
  v1::NodeCommon full = bare;
  full.HostName = "edge";
  full.Status = "Failed";
  full.Ready = "0/4";
  full.Reason = "apiserver/networking/agent/scheduler unhealthz";
  full.VerificationCode = "9001";
  full.LastVersion = 0;
  full.LastAction = 1;
  full.User = "networking-controller";
  const Case cases[] = {
      {"nothing set: empty ready, unset status and last_version absent", bare,
       R"({"ip":"198.18.0.2","node_type":"end-side","host_name":""})"},
      {"last_action 0 is written", add_action,
       R"({"ip":"198.18.0.2","node_type":"end-side","host_name":"","last_action":0})"},
      {"set but empty status and user are written", empty_user,
       R"({"ip":"198.18.0.2","node_type":"end-side","host_name":"","status":"","user":""})"},
      {"every key, in order", full,
       R"({"ip":"198.18.0.2","node_type":"end-side","host_name":"edge","status":"Failed",)"
       R"("ready":"0/4","reason":"apiserver/networking/agent/scheduler unhealthz",)"
       R"("verification_code":"9001","last_version":0,"last_action":1,)"
       R"("user":"networking-controller"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(v1::ToJson(c.node), c.json);
    auto back = v1::FromJson<v1::NodeCommon>(c.json);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, c.node);
  }
}

TEST(NetworkingWire, ActionRecordsPassThroughByteForByte) {
  const std::string texts[] = {
      R"({"id":7,"action":0,"version":1765925253123,)"
      R"("nodes":"[{\"ip\":\"198.18.0.2\",\"node_type\":\"server\"}]",)"
      R"("created_time":"2026-12-16T22:47:33.123456789+08:00","created_by":"networking-controller"})",
      R"({"id":8,"action":1,"version":1765925253999,"nodes":"[]",)"
      R"("created_time":"2026-12-16T14:47:33.5Z","created_by":""})",
      R"({"id":9,"action":null,"version":null,"nodes":null,"created_time":null})",
      R"({"id":18446744073709551615,"action":7,"version":-1,"nodes":"\u003cx\u003e",)"
      R"("created_time":"2026-12-16T14:47:33Z"})",
  };
  NetworkingSyncInfo push;
  push.UpdateNodes.emplace();
  push.DeleteNodes.emplace();
  push.SyncActions.emplace();
  std::string joined;
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    auto action = ParseAction(text);
    ASSERT_TRUE(action) << action.error();
    EXPECT_EQ(ActionJson(*action), text);
    push.SyncActions->push_back(*action);
    joined += (joined.empty() ? "" : ",") + text;
  }
  EXPECT_EQ(SyncInfoJson(push),
            R"({"UpdateNodes":[],"DeleteNodes":[],"SyncActions":[)" + joined + "]}");
}

// The action row with one more key: the daemon's reader must then read it
// too, or the build stops at the reader (wire.h).
struct PlantedAction : v1::DBNetworkingAction {
  using Self = PlantedAction;
  std::optional<std::string> Planted;
  static constexpr auto Fields() {
    return std::tuple_cat(v1::DBNetworkingAction::Fields(),
                          std::tuple{QL_FIELD(Planted, "planted").Column("planted")});
  }
};
static_assert(!v1::ReadsEveryKeyOf<ActionRecord, PlantedAction>());

TEST(NetworkingWire, TheStoredActionRowPassesThroughWhole) {
  // Every key the API server writes of a row comes back out of the daemon
  // as it went in.
  const std::string text = v1::ToJson(v1::testing::Full<v1::DBNetworkingAction>());
  auto action = ParseAction(text);
  ASSERT_TRUE(action) << action.error();
  EXPECT_EQ(ActionJson(*action), text);
}

TEST(NetworkingWire, LoggedMemberListsMaskTheCode) {
  v1::NodeCommon with_code = Member("198.18.0.3", "server");
  with_code.VerificationCode = "0815";
  const v1::NodeCommon without_code = Member("198.18.0.4", "server");
  EXPECT_EQ(NodesLogJson({with_code, without_code}),
            R"([{"ip":"198.18.0.3","node_type":"server","host_name":"","verification_code":"***"},)"
            R"({"ip":"198.18.0.4","node_type":"server","host_name":""}])");
}

}  // namespace
}  // namespace quellith::networking
