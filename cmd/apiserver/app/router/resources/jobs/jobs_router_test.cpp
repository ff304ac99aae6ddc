// The job routes over real HTTP on loopback: the real handlers and services
// over a temporary store, and a recording stub in place of the networking's
// leader when this server is a member.
#include "cmd/apiserver/app/router/resources/jobs/jobs_router.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cmd/apiserver/app/router/testing/served_resource_routes.h"
#include "pkg/api/v1/converters.h"
#include "pkg/api/v1/json.h"
#include "pkg/api/v1/settings.h"
#include "pkg/api/v1/types.h"
#include "pkg/clientset/testing/recording_server.h"
#include "pkg/database/jobs/jobs.h"
#include "util/result/echo.h"

namespace quellith::router::jobs {
namespace {

using clientset::testing::RecordingServer;
using ::testing::StartsWith;

constexpr const char* kLocalIp = "127.0.0.81";
constexpr const char* kLeaderIp = "127.0.0.82";
constexpr const char* kOtherIp = "127.0.0.83";

class JobRoutesTest : public testing::ServedResourceRoutesTest {
 protected:
  JobRoutesTest() : ServedResourceRoutesTest(kLocalIp) {}

  void SetUp() override {
    ServedResourceRoutesTest::SetUp();
    if (HasFatalFailure()) return;
    leader_ = std::make_unique<RecordingServer>(kLeaderIp);
    ASSERT_TRUE(leader_->ok());
    // Every server of a networking listens on one API port: the stub
    // leader's.
    Serve({}, leader_->port());
  }

  // This server as a member; the stub is the ready leader.
  void BecomeMember() {
    StoreMembers({testing::Member(kLeaderIp, 0), testing::Member(kLocalIp, 1)});
  }
  // This server as the ready leader of two.
  void BecomeLeader() {
    StoreMembers({testing::Member(kLocalIp, 0), testing::Member(kOtherIp, 1)});
  }

  // The live jobs of this server's table, by the structured listing.
  std::vector<v1::Job> Listed(const std::string& query) {
    auto reply = Send("GET", "/resources/jobs", bob_token_, "", query);
    EXPECT_EQ(Failure(reply), "");
    auto list = v1::FromJson<v1::ListJobsApiResponse>(reply.Data.text);
    EXPECT_TRUE(list.has_value()) << reply.Data.text;
    return list ? list->List : std::vector<v1::Job>{};
  }

  std::optional<v1::Job> Stored(const std::string& name) {
    auto jobs = Listed("name=" + name);
    if (jobs.size() != 1) return std::nullopt;
    return jobs.front();
  }

  // The names in a raw-rows reply (a JSON string holding the row array).
  static std::set<std::string> RawNames(const restful::HttpResponse& reply) {
    auto text = v1::FromJson<std::string>(reply.Data.text);
    EXPECT_TRUE(text.has_value()) << "not raw rows: " << reply.Data.text;
    auto rows = v1::FromJson<std::vector<database::DBJobInfo>>(text.value_or("[]"));
    EXPECT_TRUE(rows.has_value());
    std::set<std::string> names;
    for (const auto& row : rows.value_or(std::vector<database::DBJobInfo>{})) {
      names.insert(row.Name);
    }
    return names;
  }

  // A pending job row of `creator` as the leader that stored it wrote it:
  // the creator stamped on the row and shown in its label.
  static database::DBJobInfo HeldRow(std::string name, const std::string& creator,
                                     std::string status = std::string(v1::kJobPending)) {
    database::DBJobInfo row;
    row.Name = std::move(name);
    row.Status = std::move(status);
    row.Labels = v1::ConvertLabels2String(v1::Labels{{v1::LabelJobUserName(), creator}});
    row.Creator = creator;
    return row;
  }

  // Writes the rows into this server's table, as a sync does.
  static void StoreRows(std::vector<database::DBJobInfo> rows) {
    auto stored = database::Jobs().CreateOrUpdateAll(rows);
    ASSERT_TRUE(stored.has_value()) << stored.error();
  }

  // Registers an account and gives its token.
  std::string Register(const std::string& user) {
    const v1::UserForm form{.UserName = user, .Password = "bound-user-pass-5521"};
    auto made = oauth::UserAPIServer().Create(form);
    EXPECT_TRUE(made.has_value()) << user << ": " << made.error();
    auto token = oauth::TokenAPIServer().Create(form);
    EXPECT_TRUE(token.has_value()) << user << ": " << token.error();
    return testing::TokenOf(user);
  }

  std::string CreateAs(const std::string& token, const std::string& name,
                       const std::string& labels = "{}") {
    return Failure(Send("POST", "/resources/jobs/create", token,
                        R"({"kind":"Job","metadata":{"name":)" + v1::ToJson(name) +
                            R"(,"labels":)" + labels + "}}"));
  }

  static std::string BoundRefusal(const std::string& user) {
    return fmt::format(
        "Create jobs resources failed, error local handler Create jobs failed, user={} holds {} "
        "pending jobs, the most one user may hold; wait until some are placed or delete some",
        Echo(user), kMaxPendingJobsPerUser);
  }

  // Whether a live job row of that name is in this server's table.
  static bool LiveRow(const std::string& name) {
    auto rows = database::Jobs().Get({{"name", name}, {"live", true}});
    EXPECT_TRUE(rows.has_value()) << rows.error();
    return rows && !rows->empty();
  }

  std::unique_ptr<RecordingServer> leader_;
};

TEST_P(JobRoutesTest, ValidationFailsBeforeAnyForwarding) {
  BecomeMember();
  const std::string wrapped = "validate input job error ";
  const std::string affinity_key =
      "affinity.scheduling." + v1::LabelDomain() + "/required-job-name";
  struct Case {
    std::string what, route, body;
    std::string failure;  // "" when the job passes (and is forwarded)
  };
  const std::vector<Case> cases = {
      {"kind jobs", "/create", R"({"kind":"jobs","metadata":{"name":"a"}})", ""},
      {"kind Job with a known affinity key", "/create",
       R"({"kind":"Job","metadata":{"name":"b"},"spec":{"affinity":{")" + affinity_key +
           R"(":"x"}}})",
       ""},
      {"kind Task", "/create", R"({"kind":"Task","metadata":{"name":"c"}})",
       "Create jobs resources failed, error " + wrapped +
           "validate job kind error, kind must input Job."},
      {"unknown kind", "/create", R"({"kind":"Pod","metadata":{"name":"d"}})",
       "Create jobs resources failed, error " + wrapped +
           "validate job kind error, Unsupport internal KindType."},
      {"no name", "/create", R"({"kind":"Job","metadata":{}})",
       "Create jobs resources failed, error " + wrapped + "validate job name error, name is nil."},
      {"bad affinity key", "/create",
       R"({"kind":"Job","metadata":{"name":"e"},"spec":{"affinity":{"zone":"x"}}})",
       "Create jobs resources failed, error " + wrapped +
           "validate job's node affinity error, Unknown node's affinity key, please check."},
      {"update without a name", "/update", R"({"kind":"Job"})",
       "Update jobs resources failed, error " + wrapped + "validate job name error, name is nil."},
      {"negative memory", "/create",
       R"({"kind":"Job","metadata":{"name":"g"},"spec":{"requests":{"memory":"-1Gi"}}})",
       "Create jobs resources failed, error " + wrapped +
           "validate job's requests error, requests.memory must not be negative: -1Gi"},
      {"negative cpu on update", "/update",
       R"({"kind":"Job","metadata":{"name":"h"},"spec":{"requests":{"cpu":"-1"}}})",
       "Update jobs resources failed, error " + wrapped +
           "validate job's requests error, requests.cpu must not be negative: -1"},
      {"negative device core", "/create",
       R"({"kind":"Job","metadata":{"name":"i"},"spec":{"requests":{"devices":[)"
       R"({"type":"GPU","core":"1"},{"type":"GPU","deviceMemory":"1Gi","core":"-500m"}]}}})",
       "Create jobs resources failed, error " + wrapped +
           "validate job's requests error, requests.devices[1].core must not be negative: -500m"},
      {"negative device memory", "/create",
       R"({"kind":"Job","metadata":{"name":"j"},"spec":{"requests":{"devices":[)"
       R"({"type":"GPU","deviceMemory":"-1Ki"}]}}})",
       "Create jobs resources failed, error " + wrapped +
           "validate job's requests error, requests.devices[0].deviceMemory must not be "
           "negative: -1Ki"},
      {"zero amounts pass", "/create",
       R"({"kind":"Job","metadata":{"name":"k"},"spec":{"requests":{"cpu":"0","memory":"0",)"
       R"("storage":"0"}}})",
       ""},
      // Names reach terminals: no control characters, and no "," in the
      // name, which the list flags split at.
      {"escape in the name", "/create", R"({"kind":"Job","metadata":{"name":"ctl\u001b[31mred"}})",
       "Create jobs resources failed, error " + wrapped +
           "validate job's names error, metadata.name holds the control character U+001B, which "
           "names cannot hold."},
      {"line break in the name on update", "/update",
       R"({"kind":"Job","metadata":{"name":"a\nb"}})",
       "Update jobs resources failed, error " + wrapped +
           "validate job's names error, metadata.name holds the control character U+000A, which "
           "names cannot hold."},
      {"comma in the name", "/create", R"({"kind":"Job","metadata":{"name":"a,b"}})",
       "Create jobs resources failed, error " + wrapped +
           "validate job's names error, metadata.name holds \",\", which names cannot hold (lists "
           "of names are split at \",\")."},
      {"C1 in a label", "/create",
       R"({"kind":"Job","metadata":{"name":"l","labels":{"zone":"\u009b2J"}}})",
       "Create jobs resources failed, error " + wrapped +
           "validate job's names error, metadata.labels[zone] holds the control character U+009B, "
           "which names cannot hold."},
      {"escape in a toleration", "/create",
       R"({"kind":"Job","metadata":{"name":"m"},"spec":{"tolerations":{"\u001b":"v"}}})",
       "Create jobs resources failed, error " + wrapped +
           "validate job's names error, spec.tolerations key holds the control character U+001B, "
           "which names cannot hold."},
      {"update-status without a kind", "/update-status",
       R"({"metadata":{"name":"f"},"status":{"state":"Running"}})",
       "UpdateStatus jobs resources failed, error " + wrapped +
           "validate job kind error, Unsupport internal KindType."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    leader_->ClearRequests();
    auto reply = Send("POST", "/resources/jobs" + c.route, admin_token_, c.body);
    EXPECT_EQ(Failure(reply), c.failure);
    EXPECT_EQ(leader_->Requests().size(), c.failure.empty() ? 1u : 0u);
  }
  // A body that is no job.
  leader_->ClearRequests();
  auto reply = Send("POST", "/resources/jobs/create", admin_token_, "[1,2]");
  EXPECT_THAT(Failure(reply), StartsWith("Create jobs resources failed, error parse json error "));
  EXPECT_TRUE(leader_->Requests().empty());
  EXPECT_TRUE(dbtest::MustGetRows(database::Jobs(), {}).empty());
}

TEST_P(JobRoutesTest, DefaultRequestsFillOnlyWhatIsAbsent) {
  struct Case {
    std::string name, requests;  // requests: JSON, or "" for none
    std::string cpu, memory;
    std::optional<std::string> storage;
  };
  const std::vector<Case> cases = {
      {"none", "", "100m", "200Mi", std::nullopt},
      {"memory-only", R"({"memory":"1Gi"})", "100m", "1Gi", std::nullopt},
      {"cpu-only", R"({"cpu":"2"})", "2", "200Mi", std::nullopt},
      {"storage-only", R"({"storage":"10Gi"})", "100m", "200Mi", "10Gi"},
      {"both", R"({"cpu":"500m","memory":"300Mi"})", "500m", "300Mi", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string spec = c.requests.empty() ? "{}" : R"({"requests":)" + c.requests + "}";
    auto reply =
        Send("POST", "/resources/jobs/create", bob_token_,
             R"({"kind":"Job","metadata":{"name":")" + c.name + R"("},"spec":)" + spec + "}");
    ASSERT_EQ(Failure(reply), "");
    EXPECT_EQ(reply.Data.text, R"("Create job success.")");
    auto job = Stored(c.name);
    ASSERT_TRUE(job && job->Spec.Requests);
    const v1::ResourceSets& got = *job->Spec.Requests;
    EXPECT_EQ(got.CPU ? got.CPU->String() : "absent", c.cpu);
    EXPECT_EQ(got.Memory ? got.Memory->String() : "absent", c.memory);
    EXPECT_EQ(got.Storage ? std::optional(got.Storage->String()) : std::nullopt, c.storage);
    EXPECT_EQ(job->Status.State, "Pending");
  }
  // A job that brings its state keeps it.
  ASSERT_EQ(
      Failure(Send("POST", "/resources/jobs/create", bob_token_,
                   R"({"kind":"Job","metadata":{"name":"run"},"status":{"state":"Running"}})")),
      "");
  auto running = Stored("run");
  ASSERT_TRUE(running);
  EXPECT_EQ(running->Status.State, "Running");
}

TEST_P(JobRoutesTest, RedirectNodeLabelIsThisServersNodeIp) {
  const std::string label = v1::LabelRedirectNodeIP();
  // The Host header names another address; the label takes NODE_IP.
  auto reply = Send("POST", "/resources/jobs/create", bob_token_,
                    R"({"kind":"Job","metadata":{"name":"spoof","labels":{"team":"a"}}})", "",
                    {{"Host", "10.9.8.7:18080"}});
  ASSERT_EQ(Failure(reply), "");
  auto spoof = Stored("spoof");
  ASSERT_TRUE(spoof);
  EXPECT_EQ(spoof->ObjectMeta.Labels,
            (v1::Labels{{"team", "a"}, {label, kLocalIp}, {v1::LabelJobUserName(), "bob"}}));
  // A label that the first server set stays.
  reply = Send(
      "POST", "/resources/jobs/create", bob_token_,
      R"({"kind":"Job","metadata":{"name":"kept","labels":{")" + label + R"(":"127.0.0.99"}}})");
  ASSERT_EQ(Failure(reply), "");
  auto kept = Stored("kept");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->ObjectMeta.Labels,
            (v1::Labels{{label, "127.0.0.99"}, {v1::LabelJobUserName(), "bob"}}));
}

TEST_P(JobRoutesTest, DuplicateNameOnTheLeader) {
  BecomeLeader();
  const std::string body = R"({"kind":"Job","metadata":{"name":"dup"}})";
  auto first = Send("POST", "/resources/jobs/create", bob_token_, body);
  ASSERT_EQ(Failure(first), "");
  EXPECT_EQ(first.Data.text, R"("Create job success.")");
  EXPECT_EQ(Failure(Send("POST", "/resources/jobs/create", bob_token_, body)),
            "Create jobs resources failed, error local handler Create jobs failed, jobs already "
            "exist, not need to create again.");
  EXPECT_TRUE(leader_->Requests().empty());
}

TEST_P(JobRoutesTest, MemberForwardsWritesAndReadsToTheLeaderWithTheCallersToken) {
  BecomeMember();
  auto reply = Send("POST", "/resources/jobs/create", bob_token_,
                    R"({"kind":"job","metadata":{"name":"fw"},"spec":{"model":"resnet"}})");
  ASSERT_EQ(Failure(reply), "");
  EXPECT_EQ(reply.Data.text, R"("Redirect Create jobs from leader success.")");
  auto received = leader_->Requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, "POST");
  EXPECT_EQ(received[0].path, "/duzed-quellith/api/resources/jobs/create");
  EXPECT_EQ(received[0].authorization, "Bearer " + bob_token_);
  auto job = v1::FromJson<v1::Job>(received[0].body);
  ASSERT_TRUE(job.has_value()) << received[0].body;
  EXPECT_EQ(job->ObjectMeta.Name, "fw");
  EXPECT_EQ(job->Spec.Model, "resnet");
  ASSERT_TRUE(job->Spec.Requests && job->Spec.Requests->CPU && job->Spec.Requests->Memory);
  EXPECT_EQ(job->Spec.Requests->CPU->String(), "100m");
  EXPECT_EQ(job->Spec.Requests->Memory->String(), "200Mi");
  EXPECT_EQ(job->ObjectMeta.Labels, (v1::Labels{{v1::LabelRedirectNodeIP(), kLocalIp}}));
  EXPECT_TRUE(dbtest::MustGetRows(database::Jobs(), {}).empty()) << "stored on the member";

  // A delete goes the same way, its conditions as the body.
  leader_->ClearRequests();
  reply = Send("POST", "/resources/jobs/delete", bob_token_, R"({"name":["fw"]})");
  ASSERT_EQ(Failure(reply), "");
  EXPECT_EQ(reply.Data.text, R"("Redirect Delete jobs from leader success.")");
  received = leader_->Requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].path, "/duzed-quellith/api/resources/jobs/delete");
  EXPECT_EQ(received[0].body, R"({"name":["fw"]})");
  EXPECT_EQ(received[0].authorization, "Bearer " + bob_token_);

  // A listing is read from the leader unless the local copy is asked for.
  leader_->ClearRequests();
  ASSERT_EQ(Failure(Send("GET", "/resources/jobs", bob_token_, "", "name=fw&user-name=admin")), "");
  received = leader_->Requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].path, "/duzed-quellith/api/resources/jobs");
  EXPECT_EQ(received[0].query, "name=fw");
  leader_->ClearRequests();
  ASSERT_EQ(Failure(Send("GET", "/resources/jobs", bob_token_, "", "sync=true")), "");
  EXPECT_TRUE(leader_->Requests().empty());
}

TEST_P(JobRoutesTest, ListingKeys) {
  ASSERT_EQ(Failure(Send("POST", "/resources/jobs/create", bob_token_,
                         R"({"kind":"Job","metadata":{"name":"l1","labels":{"team":"a"}}})")),
            "");
  struct Case {
    std::string query;
    std::string failure;  // "" on success
    bool raw = false;     // raw rows expected
  };
  const std::vector<Case> cases = {
      {"", "", false},
      {"sync=true&structured-data=true", "", true},
      {"structured-data=false", "", true},
      {"user-name=admin", "", false},
      {"labels=team&labels=a&condition=and", "", false},
      {"status=Pending&schedule=x", "", false},
      {"foo=a&foo=b", "Get jobs resources failed, error Unsupport params foo=[a b]"},
      {"name=l1&ip=1.2.3.4", "Get jobs resources failed, error Unsupport params ip=[1.2.3.4]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    auto reply = Send("GET", "/resources/jobs", bob_token_, "", c.query);
    EXPECT_EQ(Failure(reply), c.failure);
    if (!c.failure.empty()) continue;
    if (c.raw) {
      EXPECT_EQ(RawNames(reply), std::set<std::string>{"l1"});
    } else {
      auto list = v1::FromJson<v1::ListJobsApiResponse>(reply.Data.text);
      ASSERT_TRUE(list.has_value()) << reply.Data.text;
      ASSERT_EQ(list->List.size(), 1u);
      EXPECT_EQ(list->List[0].ObjectMeta.Name, "l1");
    }
  }
}

TEST_P(JobRoutesTest, DeleteKeys) {
  for (const char* name : {"d1", "d2"}) {
    ASSERT_EQ(Failure(Send("POST", "/resources/jobs/create", bob_token_,
                           std::string(R"({"kind":"Job","metadata":{"name":")") + name + "\"}}")),
              "");
  }
  // Job listings show soft-deleted jobs too; "deleted_at" shows only them.
  auto listed = [&] {
    return RawNames(Send("GET", "/resources/jobs", bob_token_, "", "structured-data=false"));
  };
  auto soft_deleted = [&] {
    return RawNames(
        Send("GET", "/resources/jobs", bob_token_, "", "deleted_at=x&structured-data=false"));
  };
  // An unknown key deletes nothing, from the body or from the query.
  EXPECT_EQ(Failure(Send("POST", "/resources/jobs/delete", bob_token_, R"({"ip":["d1"]})")),
            "Delete jobs resources failed, error Unsupport params ip=[d1]");
  EXPECT_EQ(Failure(Send("POST", "/resources/jobs/delete", bob_token_, R"({"name":["d1"]})",
                         "ip=1.2.3.4")),
            "Delete jobs resources failed, error Unsupport params ip=[1.2.3.4]");
  EXPECT_EQ(listed(), (std::set<std::string>{"d1", "d2"}));
  EXPECT_EQ(soft_deleted(), std::set<std::string>{});
  // An empty force-delete list deletes softly.
  auto reply =
      Send("POST", "/resources/jobs/delete", bob_token_, R"({"name":["d1"],"force-delete":[]})");
  ASSERT_EQ(Failure(reply), "");
  EXPECT_EQ(reply.Data.text, R"("delete jobs resources success.")");
  EXPECT_EQ(listed(), (std::set<std::string>{"d1", "d2"}));
  EXPECT_EQ(soft_deleted(), std::set<std::string>{"d1"});
  // "true" removes for good.
  ASSERT_EQ(Failure(Send("POST", "/resources/jobs/delete", bob_token_,
                         R"({"name":["d2"],"force-delete":["true"]})")),
            "");
  EXPECT_EQ(listed(), std::set<std::string>{"d1"});
  EXPECT_EQ(soft_deleted(), std::set<std::string>{"d1"});
}

TEST_P(JobRoutesTest, SyncAndClearActHereOnly) {
  BecomeMember();
  auto reply = Send("POST", "/resources/jobs/sync", admin_token_,
                    R"([{"name":"s1","status":"Running","labels":"{}"}])");
  ASSERT_EQ(Failure(reply), "");
  EXPECT_EQ(reply.Data.text, R"("Sync job success.")");
  EXPECT_EQ(RawNames(Send("GET", "/resources/jobs", bob_token_, "", "sync=true")),
            std::set<std::string>{"s1"});
  EXPECT_THAT(Failure(Send("POST", "/resources/jobs/sync", admin_token_, R"({"name":"s2"})")),
              StartsWith("sync jobs resources failed, error "));
  reply = Send("POST", "/resources/jobs/clear", admin_token_);
  ASSERT_EQ(Failure(reply), "");
  EXPECT_EQ(reply.Data.text, R"("clear jobs resources table success.")");
  EXPECT_TRUE(dbtest::MustGetRows(database::Jobs(), {}).empty());
  EXPECT_TRUE(leader_->Requests().empty());
}

// The rows of name `name` in this server's table, soft-deleted ones too:
// id and status, and whether the row is live.
struct StoredRow {
  uint64_t id;
  std::string status;
  bool live;
  bool operator==(const StoredRow&) const = default;
};
std::vector<StoredRow> RowsNamed(const std::string& name) {
  std::vector<StoredRow> rows;
  for (const auto& row : dbtest::MustGetRows(database::Jobs(), {{"name", name}})) {
    rows.push_back({row.ID, row.Status.value_or(""), !row.Model.DeletedAt.has_value()});
  }
  return rows;
}

// A placement's write-back ("write-back=<version read>") goes only onto the
// row it was read from, while that row is pending at that version: a job
// deleted softly or for good, replaced by a new job of its name, changed,
// or placed already since is left as it is, and no row is ever made. The
// plain sync still creates or updates by name.
TEST_P(JobRoutesTest, WriteBackGoesOnlyOntoThePendingRowItWasRead) {
  auto create = [&](const std::string& name) {
    ASSERT_EQ(Failure(Send("POST", "/resources/jobs/create", bob_token_,
                           R"({"kind":"Job","metadata":{"name":")" + name + "\"}}")),
              "");
  };
  // id and version of the name's newest row.
  auto read = [&](const std::string& name) -> std::pair<uint64_t, std::string> {
    auto rows = dbtest::MustGetRows(database::Jobs(), {{"name", name}});
    if (rows.empty()) return {0, ""};
    return {rows.front().ID, rows.front().ResourceVersion
                                 ? std::to_string(*rows.front().ResourceVersion)
                                 : std::string("none")};
  };
  auto write_back = [&](const std::string& name, std::pair<uint64_t, std::string> at) {
    const std::string row =
        fmt::format(R"([{{"id":{},"name":"{}","status":"Running","reason":"","scheduleResult":)"
                    R"("[{{\"taskName\":\"{}-0\",\"ip\":\"10.0.0.2\"}}]","labels":"{{}}"}}])",
                    at.first, name, name);
    return Failure(
        Send("POST", "/resources/jobs/sync", admin_token_, row, "write-back=" + at.second));
  };
  auto remove = [&](const std::string& name, bool force) {
    ASSERT_EQ(Failure(Send("POST", "/resources/jobs/delete", bob_token_,
                           R"({"name":[")" + name + R"("],"force-delete":[")" +
                               (force ? "true" : "false") + R"("]})")),
              "");
  };
  const std::string refused =
      "sync jobs resources failed, error sync job={0} from database failed, job={0} write-back "
      "refused, the job is no longer pending here as it was read (deleted, changed or placed "
      "meanwhile)";

  // Pending as read: written, once.
  create("placed");
  const auto placed = read("placed");
  EXPECT_EQ(write_back("placed", placed), "");
  EXPECT_EQ(RowsNamed("placed"), (std::vector<StoredRow>{{placed.first, "Running", true}}));
  EXPECT_EQ(write_back("placed", placed), fmt::format(fmt::runtime(refused), "placed"));

  // Deleted softly: stays deleted and pending, no live row appears.
  create("soft");
  const auto soft = read("soft");
  remove("soft", false);
  EXPECT_EQ(write_back("soft", soft), fmt::format(fmt::runtime(refused), "soft"));
  EXPECT_EQ(RowsNamed("soft"), (std::vector<StoredRow>{{soft.first, "Pending", false}}));

  // Deleted for good: nothing comes back.
  create("gone");
  const auto gone = read("gone");
  remove("gone", true);
  EXPECT_EQ(write_back("gone", gone), fmt::format(fmt::runtime(refused), "gone"));
  EXPECT_TRUE(RowsNamed("gone").empty());

  // Replaced by a new job of the name: the new one stays pending.
  create("again");
  const auto first = read("again");
  remove("again", false);
  create("again");
  ASSERT_NE(read("again").first, first.first);
  EXPECT_EQ(write_back("again", first), fmt::format(fmt::runtime(refused), "again"));
  for (const auto& row : RowsNamed("again")) EXPECT_EQ(row.status, "Pending") << row.id;

  // Changed since it was read (re-specified, or claimed by another
  // scheduler): a new version.
  create("changed");
  auto stale = read("changed");
  ASSERT_EQ(Failure(Send("POST", "/resources/jobs/update", admin_token_,
                         R"({"kind":"Job","metadata":{"name":"changed"},"spec":{"requests":)"
                         R"({"cpu":"3"}}})")),
            "");
  ASSERT_NE(read("changed").second, stale.second);
  EXPECT_EQ(write_back("changed", stale), fmt::format(fmt::runtime(refused), "changed"));
  EXPECT_EQ(write_back("changed", {stale.first, "x1"}),
            "sync jobs resources failed, error validation params write-back=x1 error, it must be "
            "the resource version the job was read at, or none");

  // The plain sync makes a row, as the leader's copy to a member needs.
  EXPECT_EQ(Failure(Send("POST", "/resources/jobs/sync", admin_token_,
                         R"([{"name":"copied","status":"Running","labels":"{}"}])")),
            "");
  EXPECT_EQ(RowsNamed("copied").size(), 1u);
}

// A user's forced delete of a job whose tasks run is soft, so that the
// clean-up finds the tasks by the schedule result; the clean-up's own
// forced delete ("sync") and a forced delete of a job without tasks remove
// at once.
TEST_P(JobRoutesTest, AForcedDeleteKeepsWhereTheTasksRunForTheCleanUp) {
  ASSERT_EQ(Failure(Send("POST", "/resources/jobs/sync", admin_token_,
                         R"([{"name":"ran","status":"Running","labels":"{}","scheduleResult":)"
                         R"("[{\"taskName\":\"ran-0\",\"ip\":\"10.0.0.2\"}]"},)"
                         R"({"name":"idle","status":"Pending","labels":"{}"}])")),
            "");
  ASSERT_EQ(Failure(Send("POST", "/resources/jobs/delete", bob_token_,
                         R"({"name":["ran","idle"],"force-delete":["true"]})")),
            "");
  auto ran = dbtest::MustGetRows(database::Jobs(), {{"name", "ran"}});
  ASSERT_EQ(ran.size(), 1u);
  EXPECT_TRUE(ran[0].Model.DeletedAt.has_value());
  EXPECT_THAT(ran[0].ScheduleResult.value_or(""), ::testing::HasSubstr("ran-0"));
  EXPECT_TRUE(dbtest::MustGetRows(database::Jobs(), {{"name", "idle"}}).empty());
  // The clean-up's delete.
  ASSERT_EQ(Failure(Send("POST", "/resources/jobs/delete", admin_token_,
                         R"({"name":["ran"],"force-delete":"true","sync":"true"})")),
            "");
  EXPECT_TRUE(dbtest::MustGetRows(database::Jobs(), {{"name", "ran"}}).empty());
}

// The pending listing the scheduler reads: live rows only ("live"), newest
// first, one page at a time ("limit" after "offset"); bad page values are
// refused naming the key.
TEST_P(JobRoutesTest, LiveRowsListInPages) {
  for (const char* name : {"p1", "p2", "p3", "p4", "p5"}) {
    ASSERT_EQ(Failure(Send("POST", "/resources/jobs/create", bob_token_,
                           std::string(R"({"kind":"Job","metadata":{"name":")") + name + "\"}}")),
              "");
  }
  // p3 deleted softly, then a new p3: the newest live row.
  ASSERT_EQ(Failure(Send("POST", "/resources/jobs/delete", bob_token_, R"({"name":["p3"]})")), "");
  ASSERT_EQ(Failure(Send("POST", "/resources/jobs/create", bob_token_,
                         R"({"kind":"Job","metadata":{"name":"p3"}})")),
            "");
  auto page = [&](const std::string& query) {
    auto reply = Send("GET", "/resources/jobs", bob_token_, "",
                      "sync=true&status=Pending&live=true&" + query);
    EXPECT_EQ(Failure(reply), "");
    auto text = v1::FromJson<std::string>(reply.Data.text);
    auto rows = v1::FromJson<std::vector<database::DBJobInfo>>(text.value_or("[]"));
    std::vector<std::string> names;
    for (const auto& row : rows.value_or(std::vector<database::DBJobInfo>{})) {
      names.push_back(row.Name);
    }
    return names;
  };
  using Names = std::vector<std::string>;
  EXPECT_EQ(page("limit=2&offset=0"), (Names{"p3", "p5"}));
  EXPECT_EQ(page("limit=2&offset=2"), (Names{"p4", "p2"}));
  EXPECT_EQ(page("limit=2&offset=4"), (Names{"p1"}));
  EXPECT_EQ(page("limit=2&offset=6"), Names{});
  EXPECT_EQ(page("limit=1000"), (Names{"p3", "p5", "p4", "p2", "p1"}));
  // Without "live" the deleted p3 is listed too.
  auto all = RawNames(Send("GET", "/resources/jobs", bob_token_, "", "sync=true&limit=10"));
  EXPECT_EQ(all.size(), 5u);
  for (const char* bad : {"limit=0", "limit=1001", "limit=x", "offset=-1", "offset=1.5"}) {
    SCOPED_TRACE(bad);
    EXPECT_THAT(
        Failure(Send("GET", "/resources/jobs", bob_token_, "", std::string("sync=true&") + bad)),
        ::testing::HasSubstr(fmt::format("validation params {} error, it must be a whole "
                                         "number from",
                                         bad)));
  }
}

// A user's live pending jobs are bounded: a create beyond the bound is
// refused clearly, other users are not held back, and a deletion makes
// room. Jobs carry their creator's name, whatever the request said.
TEST_P(JobRoutesTest, PendingJobsPerUserAreBounded) {
  // bob's jobs up to the bound, as the leader's sync brings them.
  std::vector<database::DBJobInfo> rows;
  for (int i = 0; i < kMaxPendingJobsPerUser; ++i) {
    rows.push_back(HeldRow(fmt::format("held-{}", i), "bob"));
  }
  // One placed job of bob's does not count.
  rows[0].Status = v1::kJobRunning;
  for (size_t at = 0; at < rows.size(); at += 100) {
    std::vector<database::DBJobInfo> some(rows.begin() + at,
                                          rows.begin() + std::min(at + 100, rows.size()));
    ASSERT_EQ(Failure(Send("POST", "/resources/jobs/sync", admin_token_, v1::ToJson(some))), "");
  }
  // The forged creator label is replaced by the caller's name.
  EXPECT_EQ(CreateAs(bob_token_, "last-one", R"({")" + v1::LabelJobUserName() + R"(":"mallory"})"),
            "");
  auto last = Stored("last-one");
  ASSERT_TRUE(last);
  EXPECT_EQ(last->ObjectMeta.Labels.at(v1::LabelJobUserName()), "bob");
  EXPECT_EQ(CreateAs(bob_token_, "one-too-many"),
            fmt::format("Create jobs resources failed, error local handler Create jobs failed, "
                        "user=bob holds {} pending jobs, the "
                        "most one user may hold; wait until some are placed or delete some",
                        kMaxPendingJobsPerUser));
  EXPECT_FALSE(Stored("one-too-many"));
  EXPECT_EQ(CreateAs(admin_token_, "admins-own"), "");
  ASSERT_EQ(Failure(Send("POST", "/resources/jobs/delete", bob_token_, R"({"name":["held-1"]})")),
            "");
  EXPECT_EQ(CreateAs(bob_token_, "one-too-many"), "");
}

// The bound counts each user's own jobs by the creator the server stamped,
// compared exactly whatever the name holds (quotes, a backslash, "=",
// "%", letters beyond ASCII): each user creates up to exactly the bound and
// not one more, and is held back neither by the pending jobs of
// near-namesakes (other case, a doubled backslash, a name the user's is a
// prefix of, a trailing blank) nor by labels that name the user on
// another's jobs.
TEST_P(JobRoutesTest, PendingBoundCountsEachCreatorExactly) {
  const std::vector<std::string> users = {R"(big"quote)", R"(q\x)", "a=b", "p%", "élève"};
  const std::vector<std::string> namesakes = {R"(BIG"QUOTE)", R"(q\\x)", "a=bc", "p%%", "élève "};
  const std::string key = v1::LabelJobUserName();
  std::string upper_key = key;
  std::transform(upper_key.begin(), upper_key.end(), upper_key.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  std::vector<std::string> tokens;
  std::vector<database::DBJobInfo> rows;
  for (size_t k = 0; k < users.size(); ++k) {
    tokens.push_back(Register(users[k]));
    // One short of the bound, and a placed job that does not count.
    for (int i = 0; i + 1 < kMaxPendingJobsPerUser; ++i) {
      rows.push_back(HeldRow(fmt::format("u{}-held-{}", k, i), users[k]));
    }
    rows.push_back(HeldRow(fmt::format("u{}-placed", k), users[k], v1::kJobRunning));
    // Pending jobs of a near-namesake: counting any of them would hold the
    // user back at the last create.
    for (int i = 0; i < 3; ++i) {
      rows.push_back(HeldRow(fmt::format("n{}-held-{}", k, i), namesakes[k]));
    }
  }
  // Another user's jobs whose labels name the users, under the creator key
  // and under copies of it in other case.
  for (size_t i = 0; i < 3 * users.size(); ++i) {
    database::DBJobInfo row = HeldRow(fmt::format("forged-{}", i), "mallory");
    row.Labels = v1::ConvertLabels2String(
        v1::Labels{{key, users[i % users.size()]}, {upper_key, users[(i + 1) % users.size()]}});
    rows.push_back(std::move(row));
  }
  StoreRows(std::move(rows));
  if (HasFatalFailure()) return;

  for (size_t k = 0; k < users.size(); ++k) {
    SCOPED_TRACE(users[k]);
    // A label of the user's own claiming another creator changes nothing.
    EXPECT_EQ(CreateAs(tokens[k], fmt::format("u{}-last", k),
                       "{" + v1::ToJson(upper_key) + R"(:"mallory"})"),
              "");
  }
  for (size_t k = 0; k < users.size(); ++k) {
    SCOPED_TRACE(users[k]);
    EXPECT_EQ(CreateAs(tokens[k], fmt::format("u{}-over", k)), BoundRefusal(users[k]));
    EXPECT_FALSE(LiveRow(fmt::format("u{}-over", k)));
    // The row is stamped with the caller and carries it in the sync listing.
    auto last = database::Jobs().Get({{"name", fmt::format("u{}-last", k)}});
    ASSERT_TRUE(last.has_value()) << last.error();
    ASSERT_EQ(last->size(), 1u);
    EXPECT_EQ(last->front().Creator, users[k]);
    EXPECT_NE(v1::ToJson(last->front()).find(R"("creator":)" + v1::ToJson(users[k])),
              std::string::npos);
  }
}

// Creates sent at once cannot pass the bound between a count and an insert:
// 200 parallel creates of a user holding 900 end at exactly the bound.
TEST_P(JobRoutesTest, ParallelCreatesEndAtExactlyTheBound) {
  limits_.workers = 16;
  limits_.max_connections_per_address = 256;
  Serve({}, leader_->port());
  if (HasFatalFailure()) return;
  constexpr int kHeld = kMaxPendingJobsPerUser - 100;
  constexpr int kCreates = 200;
  std::vector<database::DBJobInfo> rows;
  for (int i = 0; i < kHeld; ++i) rows.push_back(HeldRow(fmt::format("held-{}", i), "bob"));
  StoreRows(std::move(rows));
  if (HasFatalFailure()) return;

  constexpr int kSenders = 40;
  std::vector<std::string> answers(kCreates);
  std::vector<std::thread> senders;
  for (int t = 0; t < kSenders; ++t) {
    senders.emplace_back([&, t] {
      for (int i = t; i < kCreates; i += kSenders) {
        answers[i] = CreateAs(bob_token_, fmt::format("race-{}", i));
      }
    });
  }
  for (auto& sender : senders) sender.join();
  int created = 0;
  for (const std::string& answer : answers) {
    if (answer.empty()) {
      ++created;
    } else {
      EXPECT_EQ(answer, BoundRefusal("bob"));
    }
  }
  EXPECT_EQ(created, kMaxPendingJobsPerUser - kHeld);
  // bob's live pending jobs, page by page: exactly the bound.
  const std::string pending = "sync=true&status=Pending&live=true&limit=1000";
  EXPECT_EQ(RawNames(Send("GET", "/resources/jobs", admin_token_, "", pending)).size(),
            static_cast<size_t>(kMaxPendingJobsPerUser));
  EXPECT_EQ(
      RawNames(Send("GET", "/resources/jobs", admin_token_, "", pending + "&offset=1000")).size(),
      0u);
}

INSTANTIATE_TEST_SUITE_P(Stores, JobRoutesTest, dbtest::AllStores(), dbtest::StoreName);

}  // namespace
}  // namespace quellith::router::jobs
