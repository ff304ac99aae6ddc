// The resource action routes over real HTTP on loopback: the real handlers
// and services over a temporary store, this server's own node record for
// the trial patch, and a recording stub as the other member (or the leader)
// of the networking.
#include "cmd/apiserver/app/router/resources/actions/actions_router.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "cmd/apiserver/app/router/common/context.h"
#include "cmd/apiserver/app/router/testing/served_resource_routes.h"
#include "pkg/api/v1/json.h"
#include "pkg/api/v1/settings.h"
#include "pkg/api/v1/types.h"
#include "pkg/clientset/testing/recording_server.h"
#include "pkg/database/actions/actions.h"
#include "pkg/database/nodes/nodes.h"
#include "pkg/inside/nodes.h"

namespace quellith::router::actions {
namespace {

using clientset::testing::ErrorEnvelope;
using clientset::testing::RecordingServer;
using ::testing::StartsWith;

constexpr const char* kLocalIp = "127.0.0.91";
constexpr const char* kPeerIp = "127.0.0.92";
constexpr const char* kCreate = "/resources/actions/create";

// An action as a JSON object; `content` is JSON text ("" leaves it out).
std::string Action(const std::string& action, const std::string& kind, const std::string& name,
                   const std::string& path, const std::string& content) {
  std::string json = R"({"action":")" + action + R"(","kind":")" + kind + R"(","name":")" + name +
                     R"(","fieldPath":")" + path + "\"";
  if (!content.empty()) json += R"(,"content":)" + content;
  return json + "}";
}
std::string Batch(const std::vector<std::string>& actions) {
  std::string json = "[";
  for (const auto& action : actions) json += (json.size() > 1 ? "," : "") + action;
  return json + "]";
}
// A label change of this server's node.
std::string Local(const std::string& action, const std::string& content,
                  const std::string& path = "metadata.labels", const std::string& kind = "node") {
  return Action(action, kind, kLocalIp, path, content);
}

// What a stored row says: kind, name, action, content.
using Row = std::tuple<std::string, std::string, std::string, std::string>;

class ActionRoutesTest : public testing::ServedResourceRoutesTest {
 protected:
  ActionRoutesTest() : ServedResourceRoutesTest(kLocalIp) {}

  void SetUp() override {
    ServedResourceRoutesTest::SetUp();
    if (HasFatalFailure()) return;
    peer_ = std::make_unique<RecordingServer>(kPeerIp);
    ASSERT_TRUE(peer_->ok());
    // Every server of a networking listens on one API port: the stub's,
    // which is not the port this server's requests arrive on. The two
    // listen on different loopback addresses, where the kernel may hand
    // out the same free port: serve again until the ports differ.
    for (int attempt = 0; attempt < 10; ++attempt) {
      Serve({}, peer_->port());
      if (HasFatalFailure() || server_->port() != peer_->port()) break;
    }
    ASSERT_NE(server_->port(), peer_->port());
    database::DBNodeInfo node = inside::ConvertNode2DBNode(LocalNode()).value();
    ASSERT_TRUE(database::Nodes().CreateOrUpdate(node).has_value());
  }

  static v1::NodeResource LocalNode() {
    v1::NodeResource node;
    node.TypeMeta.Kind = "Node";
    node.ObjectMeta.Name = kLocalIp;
    node.ObjectMeta.Labels = {{"zone", "a"}};
    node.Spec.IP = kLocalIp;
    node.Spec.NodeType = "server";
    node.Status.State = "Ready";
    return node;
  }

  // This server leads; the stub is the other member.
  void BecomeLeader() { StoreMembers({testing::Member(kLocalIp, 0), testing::Member(kPeerIp, 1)}); }
  // The stub leads; this server is the other member.
  void BecomeMember() { StoreMembers({testing::Member(kPeerIp, 0), testing::Member(kLocalIp, 1)}); }

  // The raw rows of an action listing.
  static std::vector<database::DBResourceAction> RawRows(const restful::HttpResponse& reply) {
    auto text = v1::FromJson<std::string>(reply.Data.text);
    EXPECT_TRUE(text.has_value()) << "not raw rows: " << reply.Data.text;
    auto rows = v1::FromJson<std::vector<database::DBResourceAction>>(text.value_or("[]"));
    EXPECT_TRUE(rows.has_value());
    return rows.value_or(std::vector<database::DBResourceAction>{});
  }

  std::vector<database::DBResourceAction> Listed(const std::string& query = "") {
    auto reply = Send("GET", "/resources/actions", admin_token_, "", query);
    EXPECT_EQ(Failure(reply), "") << query;
    return RawRows(reply);
  }

  std::vector<Row> Stored() {
    std::vector<Row> rows;
    for (const auto& row : Listed()) {
      rows.emplace_back(row.Kind.value_or(""), row.Name.value_or(""), row.Action.value_or(""),
                        row.Content.value_or(""));
    }
    return rows;
  }

  std::unique_ptr<RecordingServer> peer_;
};

TEST_P(ActionRoutesTest, CreateBatches) {
  BecomeLeader();
  const std::string prefix = "create resources actions failed, ";
  const std::string check = prefix + "error check actions for assume update nodes failed, ";
  const std::string system_key = "host." + v1::LabelDomain() + "/os";
  const std::string field_path =
      check + "unsupport fieldPath, now only to support alter \"metadata.labels\" field path..";
  const std::string device = Action("add", "devices", "gpu-0", "metadata.labels", R"({"a":"1"})");
  struct Case {
    std::string what, body;
    std::string failure;      // "" on success
    std::vector<Row> stored;  // after the request
  };
  const std::vector<Case> cases = {
      {"a device action stores nothing",
       Batch({Local("add", R"({"a":"1"})"), device}),
       prefix + "cannot alter devices resources.",
       {}},
      {"a task action",
       Batch({Action("add", "task", "t", "metadata.labels", "{}")}),
       prefix + "cannot alter tasks resources.",
       {}},
      {"a networking action",
       Batch({Action("add", "networking", "n", "metadata.labels", "{}")}),
       prefix + "unsupport resources kind, kind must in [node, device, job, task].",
       {}},
      {"an unknown kind",
       Batch({Action("add", "pods", "p", "metadata.labels", "{}")}),
       prefix + "convert user input kind error, Unsupport internal KindType.",
       {}},
      {"nodes is stored as Node",
       Batch({Local("add", R"({"a":"1"})", "metadata.labels", "nodes")}),
       "",
       {{"Node", kLocalIp, "add", R"({"a":"1"})"}}},
      {"an IP that is no member",
       Batch({Action("add", "node", "127.0.0.99", "metadata.labels", R"({"a":"1"})")}),
       prefix + "error input node's ip not in networking..",
       {}},
      {"all with delete",
       Batch({Local("delete", R"("all")")}),
       "",
       {{"Node", kLocalIp, "delete", "all"}}},
      {"all with set",
       Batch({Local("set", R"("all")")}),
       check + "check action's content failed, content's type error, only delete action support "
               "string type..",
       {}},
      {"another text with delete",
       Batch({Local("delete", R"("some")")}),
       check + "check action's content failed, content's value error, delete all action, content "
               "must equal \"nil\" or \"null\" or \"all\"..",
       {}},
      {"a system key in a map",
       Batch({Local("add", R"({")" + system_key + R"(":"x"})")}),
       check +
           "check action's content failed, input labels' keys cannot include system default "
           "label's key prefix \"" +
           v1::LabelDomain() + "\"..",
       {}},
      {"a system key in a list",
       Batch({Local("delete", R"([")" + system_key + R"("])")}),
       "",
       {{"Node", kLocalIp, "delete", R"([")" + system_key + R"("])"}}},
      {"a number",
       Batch({Local("add", "5")}),
       check +
           "check action's content failed, action's content type=float64 is not supported, only "
           "support string \"null\" or \"nil\" or \"all\", []string or map[string]string..",
       {}},
      {"the taints path",
       Batch({Local("add", R"({"gpu":"NoSchedule"})", "metadata.taints")}),
       "",
       {{"Node", kLocalIp, "add", R"({"gpu":"NoSchedule"})"}}},
      {"the name path", Batch({Local("add", R"({"a":"1"})", "metadata.name")}), field_path, {}},
      {"a path into the node's spec record",
       Batch({Local("add", R"({"a":"1"})", "spec.ip")}),
       field_path,
       {}},
      {"update is tried as set and stored as update",
       Batch({Local("update", R"({"a":"2"})")}),
       "",
       {{"Node", kLocalIp, "update", R"({"a":"2"})"}}},
      {"an unknown action word",
       Batch({Local("replace", R"({"a":"2"})")}),
       check + "assume update node failed, Unsupport action..",
       {}},
      {"a list with set fails the trial patch",
       Batch({Local("set", R"(["a"])")}),
       check +
           "assume update node failed, patch action to object failed, delete object keys=[a] by "
           "path failed, input params is slice, but operation=set is not delete..",
       {}},
      {"one bad action stores none of its group",
       Batch({Local("add", R"({"a":"1"})"), Local("add", R"({"b":"1"})", "spec.ip")}),
       field_path,
       {}},
      // Labels and taints are names that tables print: no control
      // characters in a key or a value, for node and job actions alike.
      {"an escape in a label value",
       Batch({Local("add", R"({"a":"\u001b[2J"})")}),
       prefix + "metadata.labels[a] holds the control character U+001B, which names cannot hold.",
       {}},
      {"a line break in a taint key",
       Batch({Local("add", R"({"g\npu":"NoSchedule"})", "metadata.taints")}),
       prefix + "metadata.taints key holds the control character U+000A, which names cannot hold.",
       {}},
      {"a C1 control in a job's label",
       Batch({Action("add", "jobs", "j1", "metadata.labels", R"({"a":"\u009b"})")}),
       prefix + "metadata.labels[a] holds the control character U+009B, which names cannot hold.",
       {}},
      {"a control character in a deleted key is no new name",
       Batch({Local("delete", R"(["\u001b"])")}),
       "",
       {{"Node", kLocalIp, "delete", R"(["\u001b"])"}}},
      {"job actions are stored on the leader unchecked",
       Batch({Action("add", "jobs", "j1", "metadata.labels", R"({")" + system_key + R"(":"x"})")}),
       "",
       {{"Job", "j1", "add", R"({")" + system_key + R"(":"x"})"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(database::Actions().ClearTable().has_value());
    auto reply = Send("POST", kCreate, admin_token_, c.body);
    EXPECT_EQ(Failure(reply), c.failure);
    if (c.failure.empty()) {
      EXPECT_EQ(reply.Data.text, R"("Create resources actions success.")");
    }
    EXPECT_EQ(Stored(), c.stored);
  }
  EXPECT_TRUE(peer_->Requests().empty());
  // The trial patches wrote nothing.
  auto nodes = dbtest::MustGetRows(database::Nodes(), {{"ip", std::string(kLocalIp)}});
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].Labels, inside::ConvertNode2DBNode(LocalNode()).value().Labels);
}

TEST_P(ActionRoutesTest, NodeActionsNeedNoReadyLeader) {
  // The member at order 0 is down: the networking has no ready leader.
  StoreMembers({testing::Member(kPeerIp, 0, "Failed"), testing::Member(kLocalIp, 1)});
  auto reply = Send("POST", kCreate, bob_token_, Batch({Local("add", R"({"a":"1"})")}));
  EXPECT_EQ(Failure(reply), "");
  EXPECT_EQ(Stored(), (std::vector<Row>{{"Node", kLocalIp, "add", R"({"a":"1"})"}}));
  // Job actions do need it, and then nothing of the batch is stored.
  ASSERT_TRUE(database::Actions().ClearTable().has_value());
  reply = Send("POST", kCreate, bob_token_,
               Batch({Local("add", R"({"a":"1"})"),
                      Action("add", "job", "j1", "metadata.labels", R"({"a":"1"})")}));
  EXPECT_THAT(Failure(reply),
              StartsWith("create resources actions failed, error get networking leader info "
                         "failed, error "));
  EXPECT_TRUE(Stored().empty());
  EXPECT_TRUE(peer_->Requests().empty());
}

TEST_P(ActionRoutesTest, OtherMembersGroupIsPostedToItsServerWithTheCallersToken) {
  BecomeLeader();
  const std::string peer_first = Action("add", "node", kPeerIp, "metadata.labels", R"({"a":"1"})");
  const std::string peer_second = Action("delete", "Nodes", kPeerIp, "metadata.taints", R"("all")");
  auto reply = Send("POST", kCreate, bob_token_,
                    Batch({peer_first, Local("add", R"({"b":"2"})"), peer_second}));
  ASSERT_EQ(Failure(reply), "");
  EXPECT_EQ(Stored(), (std::vector<Row>{{"Node", kLocalIp, "add", R"({"b":"2"})"}}));
  const auto received = peer_->Requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, "POST");
  EXPECT_EQ(received[0].path, "/duzed-quellith/api/resources/actions/create");
  EXPECT_EQ(received[0].authorization, "Bearer " + bob_token_);
  auto posted = v1::FromJson<std::vector<v1::ResourceAction>>(received[0].body);
  ASSERT_TRUE(posted.has_value()) << received[0].body;
  ASSERT_EQ(posted->size(), 2u);
  EXPECT_EQ((*posted)[0].Kind, "Node");
  EXPECT_EQ((*posted)[0].Content.text, R"({"a":"1"})");
  EXPECT_EQ((*posted)[1].Kind, "Node");
  EXPECT_EQ((*posted)[1].Action, "delete");
  EXPECT_EQ((*posted)[1].FieldPath, "metadata.taints");

  // A member that refuses its group fails the request with its cause.
  peer_->ClearRequests();
  peer_->ReplyToAll(200, ErrorEnvelope(-1, "member says no"));
  reply = Send("POST", kCreate, bob_token_, Batch({peer_first}));
  EXPECT_EQ(Failure(reply),
            "create resources actions failed, error redirect create nodes actions failed, create "
            "actions resource by api failed, get data from http failed, parse response error "
            "member says no..");

  // A batch another server forwarded here is never posted on.
  peer_->ClearRequests();
  reply = Send("POST", kCreate, bob_token_, Batch({peer_first}), "",
               {{std::string(common::kForwardedHeader), "true"}});
  EXPECT_THAT(Failure(reply),
              StartsWith("create resources actions failed, error redirect create nodes actions "
                         "failed, request forwarded by another server"));
  EXPECT_TRUE(peer_->Requests().empty());
}

TEST_P(ActionRoutesTest, JobActionsOnAMemberArePostedToTheLeader) {
  BecomeMember();
  const std::string job = Action("merge", "Jobs", "j1", "metadata.labels", R"({"a":"1"})");
  auto reply = Send("POST", kCreate, bob_token_, Batch({job, Local("add", R"({"b":"2"})")}));
  ASSERT_EQ(Failure(reply), "");
  // The node group is this server's own; the job actions go to the leader.
  EXPECT_EQ(Stored(), (std::vector<Row>{{"Node", kLocalIp, "add", R"({"b":"2"})"}}));
  const auto received = peer_->Requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].path, "/duzed-quellith/api/resources/actions/create");
  EXPECT_EQ(received[0].authorization, "Bearer " + bob_token_);
  auto posted = v1::FromJson<std::vector<v1::ResourceAction>>(received[0].body);
  ASSERT_TRUE(posted.has_value()) << received[0].body;
  ASSERT_EQ(posted->size(), 1u);
  EXPECT_EQ((*posted)[0].Kind, "Job");
  EXPECT_EQ((*posted)[0].Name, "j1");

  peer_->ReplyToAll(200, ErrorEnvelope(-1, "leader says no"));
  reply = Send("POST", kCreate, bob_token_, Batch({job}));
  EXPECT_EQ(Failure(reply),
            "redirect create jobs actions failed, create actions resource by api failed, get data "
            "from http failed, parse response error leader says no.");
}

TEST_P(ActionRoutesTest, ListingSyncAndClear) {
  BecomeLeader();
  for (const char* value : {"1", "2", "3"}) {
    ASSERT_EQ(Failure(Send("POST", kCreate, bob_token_,
                           Batch({Local("add", std::string(R"({"a":")") + value + "\"}")}))),
              "");
  }
  const auto all = Listed();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_LT(all[0].ID, all[1].ID);
  EXPECT_LT(all[1].ID, all[2].ID);
  EXPECT_EQ(all[0].Content, R"({"a":"1"})");

  const auto limited = Listed("limit=2");
  ASSERT_EQ(limited.size(), 2u);
  EXPECT_EQ(limited[0].ID, all[0].ID);
  EXPECT_EQ(limited[1].ID, all[1].ID);
  EXPECT_EQ(Listed("sync=true"), all);
  EXPECT_EQ(Listed(std::string("kind=Node&synced=false&name=") + kLocalIp), all);
  EXPECT_EQ(Listed("content=a&content=zzz&condition=or").size(), 3u);

  const std::string parse = "get resources actions failed, parse params error: ";
  struct Refused {
    std::string query, failure;
  };
  const std::vector<Refused> refused = {
      {"labels=x", parse + "Unsupport params labels=[x]"},
      {"user-name=admin", parse + "Unsupport params user-name=[admin]"},
      {"deleted_at=1", parse + "Unsupport params deleted_at=[1]"},
  };
  for (const Refused& r : refused) {
    EXPECT_EQ(Failure(Send("GET", "/resources/actions", admin_token_, "", r.query)), r.failure)
        << r.query;
  }
  EXPECT_THAT(Failure(Send("GET", "/resources/actions", admin_token_, "", "limit=two")),
              StartsWith("get resources actions failed, error: "));

  // Sync marks the posted rows applied, with a new version; the rest stay.
  // Versions are milliseconds: let the clock move past the creations'.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto reply = Send("POST", "/resources/actions/sync", admin_token_,
                    "[" + v1::ToJson(all[0]) + "," + v1::ToJson(all[2]) + "]");
  ASSERT_EQ(Failure(reply), "");
  EXPECT_EQ(reply.Data.text, R"("Sync resource action success.")");
  const auto after = Listed();
  ASSERT_EQ(after.size(), 3u);
  EXPECT_TRUE(after[0].Synced);
  EXPECT_TRUE(after[2].Synced);
  EXPECT_GT(after[0].ResourceVersion.value_or(0), all[2].ResourceVersion.value_or(0));
  EXPECT_EQ(after[0].ResourceVersion, after[2].ResourceVersion);
  EXPECT_EQ(after[1], all[1]);
  EXPECT_EQ(Listed("synced=false").size(), 1u);
  EXPECT_THAT(Failure(Send("POST", "/resources/actions/sync", admin_token_, R"({"id":1})")),
              StartsWith("sync resources actions failed, parse data to json error: "));

  reply = Send("POST", "/resources/actions/clear", admin_token_);
  ASSERT_EQ(Failure(reply), "");
  EXPECT_EQ(reply.Data.text, R"("Clear resources actions table success.")");
  EXPECT_TRUE(Listed().empty());
}

INSTANTIATE_TEST_SUITE_P(Stores, ActionRoutesTest, dbtest::AllStores(), dbtest::StoreName);

}  // namespace
}  // namespace quellith::router::actions
