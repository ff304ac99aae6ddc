// The SDK routes through real HTTP on loopback: the production route table
// and middleware, the real SDK, job, networking and account handlers over a
// fresh store on both back ends, and the recording systemctl. The server is
// the leader of its member table (seeded through the networking's sync
// route), so get-ip's jobs are stored here; a small placer stands in for
// the scheduler and writes a job's schedule result with the administrator
// token.
#include "cmd/apiserver/app/router/externalapi/sdk_router.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "cmd/apiserver/app/router/testing/served_resource_routes.h"
#include "pkg/api/v1/converters.h"
#include "pkg/api/v1/json.h"
#include "pkg/clientset/clientset.h"
#include "pkg/clientset/testing/recording_server.h"
#include "pkg/database/jobs/jobs.h"
#include "pkg/database/triton_nodes/triton_nodes.h"
#include "test/systemctl/recording_systemctl.h"
#include "util/common/heartbeat.h"
#include "util/executor/executor.h"

namespace quellith::router::externalapi {
namespace {

using database::DBJobInfo;
using database::Jobs;
using database::DBTritonNode;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

constexpr const char* kSdkLocal = "127.0.0.121";
constexpr const char* kNodeA = "127.0.0.122";
constexpr const char* kNodeB = "127.0.0.123";
constexpr const char* kGone = "127.0.0.124";  // no member
constexpr const char* kDaemons[] = {"share-quellith-networking", "share-quellith-agent",
                                    "share-quellith-scheduler"};

struct Server {
  std::string ip;
  std::string status = "Ready";
};

// A job row of the table once it is there (waits up to three seconds).
std::optional<DBJobInfo> WaitForJob(const std::function<bool(const DBJobInfo&)>& wanted) {
  for (int i = 0; i < 300; ++i) {
    for (const auto& row : dbtest::MustGetRows(Jobs(), {})) {
      if (wanted(row)) return row;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

std::vector<DBTritonNode> Records() { return dbtest::MustGetRows(database::TritonNodes(), {}); }

// The live jobs of the table (an ended job stays as a soft-deleted row
// until the clean-up), waiting up to `within` for their number to come to
// `wanted` (none: just the number now).
size_t LiveJobs(std::optional<size_t> wanted = std::nullopt,
                std::chrono::milliseconds within = std::chrono::seconds(0)) {
  const auto until = std::chrono::steady_clock::now() + within;
  for (;;) {
    const auto rows = dbtest::MustGetRows(Jobs(), {});
    const size_t live = static_cast<size_t>(std::count_if(
        rows.begin(), rows.end(), [](const DBJobInfo& row) { return !row.Model.DeletedAt; }));
    if (!wanted || live == *wanted || std::chrono::steady_clock::now() >= until) return live;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

class SdkRoutesTest : public testing::ServedResourceRoutesTest {
 protected:
  SdkRoutesTest() : ServedResourceRoutesTest(kSdkLocal) {}

  void SetUp() override {
    ServedResourceRoutesTest::SetUp();
    if (HasFatalFailure()) return;
    for (const char* unit : kDaemons) systemd_.SetState(unit, true, true);
    // Waits far below the production bound, so a placement or its absence
    // is seen within a few seconds.
    Restart({.attempts = 50, .longest_wait = std::chrono::milliseconds(100)});
  }

  // `systemctl`: the program the services' states are read with; empty:
  // the recording one.
  void Restart(PollSettings poll, SdkJobLimits job_limits = {}, std::string systemctl = "") {
    RouteObjects objects;
    objects.sdk = std::make_shared<SdkRouterHandler>(
        SdkSettings{.systemd = {.systemctl = systemctl.empty() ? systemd_.SystemctlPath() : systemctl,
                                .sudo = systemd_.SudoPath()},
                    .poll = poll,
                    .job_limits = job_limits});
    ServeOnOwnPort(objects);
  }

  // The member table as the leader's sync writes it: the servers in
  // relative order, this node first.
  void SyncMembers(const std::vector<Server>& servers) {
    std::string nodes;
    for (const auto& server : servers) {
      if (!nodes.empty()) nodes += ",";
      nodes += R"({"ip":")" + server.ip + R"(","node_type":"server","host_name":"host-)" +
               server.ip + R"(","status":")" + server.status + R"("})";
    }
    const auto reply =
        Send("POST", "/networking/sync", admin_token_,
             R"({"UpdateNodes":[)" + nodes + R"(],"DeleteNodes":[],"SyncActions":[]})");
    ASSERT_EQ(Failure(reply), "");
  }

  static void Record(const std::string& application, const std::string& local,
                     const std::string& remote) {
    DBTritonNode row;
    row.Application = application;
    row.LocalIp = local;
    row.RemoteIp = remote;
    ASSERT_TRUE(database::TritonNodes().CreateOrUpdate(row).has_value());
  }

  // Stands in for the scheduler: waits for a pending job the predicate
  // picks, then (after `delay`) writes its placement on `ip`, or the
  // reason, through the update-status route with the administrator token.
  // The job's name.
  std::future<std::string> Place(std::function<bool(const std::string&)> wanted, std::string ip,
                                 std::string reason = "",
                                 std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
    return std::async(std::launch::async, [=, this] {
      auto job = WaitForJob([&](const DBJobInfo& row) {
        return wanted(row.Name) && row.Status.value_or("") == "Pending";
      });
      if (!job) return std::string();
      std::this_thread::sleep_for(delay);
      v1::Job update;
      update.TypeMeta.Kind = "Job";
      update.ObjectMeta.Name = job->Name;
      update.Status.State = reason.empty() ? "Running" : "Failed";
      update.Status.Reason = reason;
      if (reason.empty()) update.Status.ScheduleResult = {{.TaskName = "sdk-task", .IP = ip}};
      const auto http =
          router::testing::Call(local_ip_, server_->port(), "POST",
                                std::string(kApiPrefix) + "/resources/jobs/update-status",
                                {{"Authorization", "Bearer " + admin_token_}}, v1::ToJson(update));
      EXPECT_EQ(http.status, 200) << http.body;
      return job->Name;
    });
  }

  restful::HttpResponse Sdk(const std::string& method, const std::string& route,
                            const std::string& query = "", const std::string& body = "") {
    return Send(method, "/external/sdk/" + route, "", body, query);
  }
  // The text of a reply's data.
  static std::string Text(const restful::HttpResponse& reply) {
    return v1::FromJson<std::string>(reply.Data.text).value_or("<no text>");
  }

  testfixture::RecordingSystemctl systemd_;
};

const std::string kGetIpFailed = "Get IP failed, create job by apiserver failed, error ";

TEST_P(SdkRoutesTest, GetIpDecisions) {
  const auto named = [](std::string name) {
    return [name](const std::string& job) { return job == name; };
  };
  struct Case {
    std::string what;
    std::vector<Server> members;
    std::vector<DBTritonNode> records;  // before the call
    std::string query;
    std::function<std::future<std::string>()> placer;  // none: no job is placed
    std::string ip;                                    // the answer; "" when it fails
    std::string failure;                               // the message of a failure
    int code = 0;
    // Afterwards: the records, and the jobs (name, state) of the table.
    std::vector<std::tuple<std::string, std::string, std::string>> recorded;
    std::vector<std::pair<std::string, std::string>> jobs;
    bool ended = false;  // the job placed was ended: no job is left
  };
  const auto record = [](std::string application, std::string local, std::string remote) {
    DBTritonNode row;
    row.Application = std::move(application);
    row.LocalIp = std::move(local);
    row.RemoteIp = std::move(remote);
    return row;
  };
  std::vector<Case> cases;
  cases.push_back({.what = "one ready server, this node",
                   .members = {{kSdkLocal}},
                   .query = "application=face&action=detect",
                   .ip = kSdkLocal});
  cases.push_back({.what = "one ready server, another node",
                   .members = {{kSdkLocal, "NotReady"}, {kNodeA}},
                   .query = "application=face&action=detect",
                   .ip = kNodeA,
                   .recorded = {{"face", kSdkLocal, kNodeA}},
                   .jobs = {{"face.detect", "Running"}}});
  cases.push_back({.what = "no ready server",
                   .members = {{kSdkLocal, "NotReady"}},
                   .query = "application=face",
                   .failure = kGetIpFailed + "not server node in this networking.",
                   .code = -5});
  cases.push_back({.what = "several, the last record still ready serves another application",
                   .members = {{kSdkLocal}, {kNodeA}, {kNodeB}},
                   .records = {record("old", kSdkLocal, kNodeB)},
                   .query = "application=voice&action=asr",
                   .ip = kNodeB,
                   .recorded = {{"old", kSdkLocal, kNodeB}, {"voice", kSdkLocal, kNodeB}},
                   .jobs = {{"voice.asr", "Running"}}});
  cases.push_back({.what = "several, the last record left: a job is placed",
                   .members = {{kSdkLocal}, {kNodeA}, {kNodeB, "NotReady"}},
                   .records = {record("voice", kSdkLocal, kNodeB)},
                   .query = "application=voice&action=asr",
                   .placer = [&] { return Place(named("voice.asr"), kNodeA); },
                   .ip = kNodeA,
                   .recorded = {{"voice", kSdkLocal, kNodeA}},
                   .jobs = {{"voice.asr", "Running"}}});
  cases.push_back({.what = "several, equal local and remote in the last record",
                   .members = {{kSdkLocal}, {kNodeA}},
                   .records = {record("solo", kGone, kGone)},
                   .query = "application=solo",
                   .ip = kGone,
                   // The same remote IP leaves the stored row as it is.
                   .recorded = {{"solo", kGone, kGone}},
                   .jobs = {{"solo.", "Running"}}});
  cases.push_back(
      {.what = "the scheduler writes a reason",
       .members = {{kSdkLocal}, {kNodeA}},
       .query = "application=big&action=run",
       .placer = [&] { return Place(named("big.run"), "", "no node fits"); },
       .failure = kGetIpFailed + "schedule job=big.run failed, get scheduled ip is nil.",
       .code = -5,
       // Unplaced, the job is ended at once.
       .ended = true});
  cases.push_back(
      {.what = "no application and no action",
       .members = {{kSdkLocal}, {kNodeA}},
       .placer =
           [&] {
             return Place([](const std::string& job) { return job.starts_with("job-"); }, kNodeA);
           },
       .ip = kNodeA,
       .recorded = {{"test", kSdkLocal, kNodeA}}});
  cases.push_back({.what = "an application key without a value",
                   .members = {{kSdkLocal}, {kNodeA}},
                   .query = "application=&action=x",
                   .placer = [&] { return Place(named(".x"), kNodeA); },
                   .ip = kNodeA,
                   .recorded = {{"", kSdkLocal, kNodeA}},
                   .jobs = {{".x", "Running"}}});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh server: no job of an earlier case serves this one.
    Restart({.attempts = 50, .longest_wait = std::chrono::milliseconds(100)});
    ASSERT_TRUE(database::TritonNodes().ClearTable().has_value());
    ASSERT_TRUE(Jobs().ClearTable().has_value());
    SyncMembers(c.members);
    for (auto row : c.records) ASSERT_TRUE(database::TritonNodes().CreateOrUpdate(row).has_value());
    auto placed = c.placer ? c.placer() : std::future<std::string>();
    const auto reply = Sdk("GET", "get-ip", c.query);
    EXPECT_FALSE(reply.Duration.empty());
    if (c.failure.empty()) {
      EXPECT_EQ(Failure(reply), "");
      EXPECT_EQ(Text(reply), c.ip);
    } else {
      EXPECT_EQ(reply.Message, c.failure);
      EXPECT_EQ(reply.Code, c.code);
    }
    if (placed.valid()) {
      const std::string name = placed.get();
      if (c.query.empty()) {
        EXPECT_THAT(name, MatchesRegex("job-[0-9]{13}"));
      }
    }
    std::vector<std::tuple<std::string, std::string, std::string>> recorded;
    for (const auto& row : Records()) {
      recorded.emplace_back(row.Application, row.LocalIp.value_or("-"), row.RemoteIp.value_or("-"));
    }
    EXPECT_EQ(recorded, c.recorded);
    // The no-scheduling job is saved in the background.
    for (const auto& [name, state] : c.jobs) {
      auto job = WaitForJob([&](const DBJobInfo& row) {
        return row.Name == name && row.Status.value_or("") == state;
      });
      ASSERT_TRUE(job.has_value()) << name << " " << state;
      if (state == "Running" && c.placer == nullptr) {
        auto schedule = v1::ConvertString2ScheduleInfoList(job->ScheduleResult.value_or(""));
        ASSERT_TRUE(schedule.has_value());
        ASSERT_EQ(schedule->size(), 1u);
        EXPECT_EQ((*schedule)[0].TaskName, "noschedule");
        EXPECT_EQ((*schedule)[0].IP, c.ip);
      }
      // The creation time in whole seconds with the zone's offset.
      EXPECT_THAT(job->Labels.value_or(""),
                  ::testing::ContainsRegex("/created-time\":\"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:"
                                           "[0-9]{2}:[0-9]{2}(Z|[+-][0-9]{2}:[0-9]{2})\""));
    }
    if (c.jobs.empty() && c.placer == nullptr) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      EXPECT_TRUE(dbtest::MustGetRows(Jobs(), {}).empty());
    }
    if (c.ended) EXPECT_EQ(LiveJobs(0, std::chrono::seconds(3)), 0u);
  }
}

TEST_P(SdkRoutesTest, ARecordedNodeThatLeftIsReplacedThroughAJobWithATimeSuffix) {
  SyncMembers({{kSdkLocal}, {kNodeA}, {kNodeB}});
  auto first = Place([](const std::string& job) { return job == "cam.track"; }, kNodeA);
  auto reply = Sdk("GET", "get-ip", "application=cam&action=track");
  ASSERT_EQ(Failure(reply), "");
  EXPECT_EQ(Text(reply), kNodeA);
  EXPECT_EQ(first.get(), "cam.track");

  // Node A leaves; the earlier job of that name still exists.
  SyncMembers({{kSdkLocal}, {kNodeB}});
  auto second = Place([](const std::string& job) { return job.starts_with("cam.track-"); }, kNodeB);
  reply = Sdk("GET", "get-ip", "application=cam&action=track");
  ASSERT_EQ(Failure(reply), "");
  EXPECT_EQ(Text(reply), kNodeB);
  EXPECT_THAT(second.get(), MatchesRegex("cam\\.track-[0-9]{13}"));
  const auto records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].RemoteIp, kNodeB);
}

TEST_P(SdkRoutesTest, ADeadlineShorterThanThePlacementStillRecordsIt) {
  SyncMembers({{kSdkLocal}, {kNodeA}});
  auto placed = Place([](const std::string& job) { return job == "slow.run"; }, kNodeA, "",
                      std::chrono::milliseconds(1500));
  const auto reply = Sdk("GET", "get-ip", "application=slow&action=run&timeout=1");
  EXPECT_EQ(reply.Code, -3);
  EXPECT_EQ(reply.Message, "Get IP failed, request time out.");
  EXPECT_FALSE(reply.Duration.empty());
  EXPECT_TRUE(Records().empty());
  EXPECT_EQ(placed.get(), "slow.run");
  std::vector<DBTritonNode> records;
  for (int i = 0; i < 100 && records.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    records = Records();
  }
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Application, "slow");
  EXPECT_EQ(records[0].RemoteIp, kNodeA);
}

// Threads of this process now.
size_t ProcessThreads() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    ++n;
  }
  return n;
}

// The open get-ip route called over and over by a caller that gives up
// after a second: the calls whose placement is polled hold the executor's
// places for work that outlives a request, later calls are refused at once
// with the executor's text, the process keeps to its threads, the jobs such
// calls place stay within the same bound, and the node's heartbeat and an
// ordinary listing keep answering. The server's shutdown ends the polling.
TEST_P(SdkRoutesTest, AFloodOfGetIpCallsKeepsToTheExecutorsBound) {
  constexpr size_t kThreads = 2, kOutliving = 4;
  executor_ = std::make_shared<executor::Executor>(kThreads, "test-work", kOutliving);
  // Polling that outlasts the whole loop unless the server stops it; the
  // jobs' own bounds are far away, so that the executor's is the one met.
  Restart({.attempts = 1'000'000, .longest_wait = std::chrono::milliseconds(100)},
          {.per_address = 100'000, .total = 100'000});
  SyncMembers({{kSdkLocal}, {kNodeA}});  // two servers, none recorded: each call places a job
  auto heartbeat = util::StartHeartbeatServer(std::string(kSdkLocal) + ":0");
  ASSERT_TRUE(heartbeat) << heartbeat.error();
  const int heartbeat_port = (*heartbeat)->port();
  // The caller gives up after a second in the route's own timeout; the
  // client waits longer so that a slow answer on a busy machine is still
  // seen for what it says.
  constexpr auto kPatience = std::chrono::seconds(5);
  const auto listing = [&] {
    return router::testing::Call(
        kSdkLocal, server_->port(), "GET", std::string(kApiPrefix) + "/resources/jobs",
        {{"Authorization", "Bearer " + admin_token_}}, "", "127.0.0.1", kPatience);
  };
  ASSERT_EQ(listing().status, 200);
  const size_t fixed = ProcessThreads();

  const std::string refusal =
      "Get IP failed, test-work is busy, 4 pieces of work are waiting or running already, try "
      "again later";
  size_t most = fixed, refused = 0;
  for (int i = 0; i < 2000; ++i) {
    const auto reply = router::testing::Call(
        kSdkLocal, server_->port(), "GET",
        std::string(kApiPrefix) + "/external/sdk/get-ip?application=flood-" + std::to_string(i) +
            "&action=run&timeout=1",
        {},
        "", "127.0.0.1", kPatience);
    if (reply.status == 200) {
      auto envelope = v1::FromJson<restful::HttpResponse>(reply.body);
      ASSERT_TRUE(envelope.has_value()) << reply.body;
      if (envelope->Message == refusal) {
        EXPECT_EQ(envelope->Code, -5);
        ++refused;
      }
    }
    most = std::max(most, ProcessThreads());
    if (i % 200 == 0) {
      const auto beat = router::testing::Call(kSdkLocal, heartbeat_port, "GET", "/heartbeat", {},
                                              "", "127.0.0.1", kPatience);
      EXPECT_EQ(beat.status, 200) << i;
      const auto listed = listing();
      EXPECT_EQ(listed.status, 200) << i;
      EXPECT_THAT(listed.body, ::testing::HasSubstr(R"("code":0)")) << i;
    }
  }
  // Only the calls before the places filled were not refused.
  EXPECT_GE(refused, 2000u - kOutliving - 2);
  // The listener's workers are fixed; a worker or two may start on demand.
  EXPECT_LE(most, fixed + kThreads + 2);
  EXPECT_LE(executor_->Outliving(), kOutliving);
  const auto jobs = dbtest::MustGetRows(Jobs(), {});
  EXPECT_GE(jobs.size(), 1u);
  EXPECT_LE(jobs.size(), kOutliving);
  // The server's shutdown ends the polling that still runs.
  server_->Stop();
  server_.reset();
  executor_->Shutdown();
  EXPECT_EQ(executor_->Outliving(), 0u);
}

// A client asking again is served by the job it already holds: while that
// job's node is a ready server, no further job is made, even when nothing
// else (no recorded node) would spare one.
TEST_P(SdkRoutesTest, AClientAskingAgainReusesItsJob) {
  SyncMembers({{kSdkLocal}, {kNodeA}});
  auto placed = Place([](const std::string& job) { return job == "cam.x"; }, kNodeA);
  auto reply = Sdk("GET", "get-ip", "application=cam&action=x");
  ASSERT_EQ(Failure(reply), "");
  EXPECT_EQ(Text(reply), kNodeA);
  EXPECT_EQ(placed.get(), "cam.x");
  for (int i = 0; i < 4; ++i) {
    // No recorded node: the answer would need the scheduler again.
    ASSERT_TRUE(database::TritonNodes().ClearTable().has_value());
    reply = Sdk("GET", "get-ip", "application=cam&action=x");
    ASSERT_EQ(Failure(reply), "") << i;
    EXPECT_EQ(Text(reply), kNodeA) << i;
  }
  const auto jobs = dbtest::MustGetRows(Jobs(), {});
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].Name, "cam.x");
  EXPECT_FALSE(jobs[0].Model.DeletedAt);
}

// The open route from many hosts at once: 2,000 calls from 20 addresses,
// each address asking for six applications, leave no more jobs than the
// bounds allow (four per address, 64 in all), and once the clients stop
// asking every job ends.
TEST_P(SdkRoutesTest, GetIpJobsStayWithinTheirBoundsAndEnd) {
  // The bounds are the server's own; the store holds the jobs alike.
  if (GetParam() != dbtest::StoreKind::kSqlite) GTEST_SKIP() << "run on SQLite only";
  constexpr size_t kAddresses = 20, kCallsEach = 100, kApplications = 6;
  // A lifetime longer than a client waits between its calls, so that a job
  // ends only once its client has stopped asking.
  const SdkJobLimits limits{
      .per_address = 4, .total = 64, .lifetime = std::chrono::milliseconds(30'000)};
  limits_.workers = 2 * kAddresses;  // every caller served at once
  // Services read as open by a small script: the recording one would cost
  // most of the run.
  const std::string systemctl = env_file_ + "-systemctl";
  std::ofstream(systemctl) << "#!/bin/sh\ncase \"$3\" in ActiveState) echo ActiveState=active;; "
                              "*) echo UnitFileState=enabled;; esac\n";
  std::filesystem::permissions(systemctl, std::filesystem::perms::owner_all);
  Restart({.attempts = 50, .longest_wait = std::chrono::milliseconds(100)}, limits, systemctl);
  SyncMembers({{kSdkLocal, "NotReady"}, {kNodeA}});  // each answer another node's

  std::atomic<size_t> answered{0}, per_address_refusals{0}, total_refusals{0}, busy{0},
      late{0}, other{0};
  std::vector<std::thread> callers;
  for (size_t a = 0; a < kAddresses; ++a) {
    callers.emplace_back([&, a] {
      const std::string source = "127.0.1." + std::to_string(a + 1);
      for (size_t k = 0; k < kCallsEach; ++k) {
        const std::string target = std::string(kApiPrefix) +
                                   "/external/sdk/get-ip?application=app-" +
                                   std::to_string(k % kApplications) + "&action=run";
        const auto http = router::testing::Call(kSdkLocal, server_->port(), "GET", target, {}, "",
                                                source, std::chrono::seconds(20));
        auto envelope = v1::FromJson<restful::HttpResponse>(http.body);
        if (!envelope) {
          ++other;
        } else if (envelope->Code == 0) {
          ++answered;
        } else if (envelope->Message.find("at most 4 per address") != std::string::npos) {
          ++per_address_refusals;
        } else if (envelope->Message.find("at most 64 on this server") != std::string::npos) {
          ++total_refusals;
        } else if (envelope->Message.find("is still being answered") != std::string::npos) {
          ++busy;  // the client's job from its last call is still being saved
        } else if (envelope->Code == -3) {
          ++late;  // the request's deadline passed on a busy machine
        } else {
          ++other;
          ADD_FAILURE() << envelope->Message;
        }
      }
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(answered + per_address_refusals + total_refusals + busy + late + other,
            kAddresses * kCallsEach);
  EXPECT_EQ(other, 0u);
  EXPECT_GT(answered, 0u);
  // Both bounds were met: some addresses filled their four places, and the
  // server's 64 ran out before every address had four.
  EXPECT_GT(per_address_refusals, 0u);
  EXPECT_GT(total_refusals, 0u);
  // The jobs saved after their answers are in; never more than the bound.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const size_t held = LiveJobs();
  std::cout << "get-ip: " << answered << " answered, " << per_address_refusals
            << " refused per address, " << total_refusals << " refused in all, " << busy
            << " while the client's job was being saved, " << late << " past their deadline; "
            << held << " jobs held\n";
  EXPECT_GE(held, 1u);
  EXPECT_LE(held, limits.total);
  // Nobody asks any more: every job ends within its lifetime.
  EXPECT_EQ(LiveJobs(0, limits.lifetime + std::chrono::seconds(20)), 0u);
  std::filesystem::remove(systemctl);
}

// An unplaced job serves nobody: it is ended at once, not left pending.
TEST_P(SdkRoutesTest, PollingThatNeverFindsAPlacementEndsAndRecordsNothing) {
  Restart({.attempts = 50, .longest_wait = std::chrono::milliseconds(1)});
  SyncMembers({{kSdkLocal}, {kNodeA}});
  const auto reply = Sdk("GET", "get-ip", "application=lost&action=run");
  EXPECT_EQ(reply.Code, -5);
  EXPECT_EQ(reply.Message, kGetIpFailed + "schedule job=lost.run failed, get scheduled ip is nil.");
  EXPECT_TRUE(Records().empty());
  EXPECT_EQ(LiveJobs(), 0u);
  const auto ended = dbtest::MustGetRows(Jobs(), {{"deleted_at", "1"}});
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].Name, "lost.run");
}

TEST_P(SdkRoutesTest, ServicesClosedOrOpen) {
  SyncMembers({{kSdkLocal}});
  auto reply = Sdk("GET", "networking-status");
  EXPECT_EQ(Failure(reply), "");
  EXPECT_EQ(Text(reply), "open");
  // Enabled but stopped still counts as open.
  systemd_.SetState("share-quellith-scheduler", false, true);
  EXPECT_EQ(Text(Sdk("GET", "networking-status")), "open");

  systemd_.SetState("share-quellith-agent", false, false);
  reply = Sdk("GET", "networking-status");
  EXPECT_EQ(Failure(reply), "");
  EXPECT_EQ(Text(reply), "closed");
  reply = Sdk("GET", "get-ip", "application=face");
  EXPECT_EQ(reply.Code, -5);
  EXPECT_EQ(reply.Message, "Get IP failed, Duzed-Quellith services been closed.");
  EXPECT_FALSE(reply.Duration.empty());

  systemd_.FailOn("show", "share-quellith-networking");
  reply = Sdk("GET", "networking-status");
  EXPECT_EQ(reply.Code, -1);
  EXPECT_THAT(reply.Message, StartsWith("Get networking status failed, error "));
  reply = Sdk("GET", "get-ip");
  EXPECT_EQ(reply.Code, -5);
  EXPECT_THAT(reply.Message, StartsWith("Get IP failed, local systemctl services running failed, "
                                        "error "));
  EXPECT_TRUE(Records().empty());
}

TEST_P(SdkRoutesTest, JudgeInSameNetwork) {
  SyncMembers({{kSdkLocal}, {kNodeA, "NotReady"}});
  Record("equal", kGone, kGone);
  Record("member", kSdkLocal, kNodeA);
  Record("outside", kSdkLocal, kGone);
  const std::string failed = "Judge triton nodes whether some networking failed, ";
  struct Case {
    std::string query, answer, failure;
  };
  const Case cases[] = {
      {"", "", failed + "please input triton client params application name."},
      {"application=unknown", "", failed + "not found triton nodes from db."},
      {"application=equal", "Two nodes are in the same network", ""},
      {"application=member", "Two nodes are in the same network", ""},
      {"application=outside", "Two nodes are not in the same network", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const auto reply = Sdk("GET", "judge-in-some-network", c.query);
    if (c.failure.empty()) {
      EXPECT_EQ(Failure(reply), "");
      EXPECT_EQ(Text(reply), c.answer);
    } else {
      EXPECT_EQ(reply.Code, -1);
      EXPECT_EQ(reply.Message, c.failure);
    }
  }
}

TEST_P(SdkRoutesTest, DeleteRecords) {
  const auto applications = [] {
    std::vector<std::string> names;
    for (const auto& row : Records()) names.push_back(row.Application);
    return names;
  };
  Record("a", kSdkLocal, kNodeA);
  Record("b", kSdkLocal, kNodeB);
  Record("c", kSdkLocal, kNodeA);
  struct Case {
    std::string query, body, failure;
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {"", "", "", {"a", "b", "c"}},
      {"sync=true&force-delete=false", "", "", {"a", "b", "c"}},
      {"application=a&owner=x",
       "",
       "Delete triton nodes failed, error parse params failed, Unsupport params owner=[x]",
       {"a", "b", "c"}},
      {"", "[1]", "", {"a", "b", "c"}},
      {"application=a", R"({"application":["b"]})", "", {"c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query + " " + c.body);
    const auto reply = Sdk("POST", "delete-triton-node", c.query, c.body);
    if (c.body == "[1]") {
      EXPECT_THAT(reply.Message, StartsWith("Delete triton nodes failed, error parse params "
                                            "failed, get conditions params failed, "));
    } else if (c.failure.empty()) {
      EXPECT_EQ(Failure(reply), "");
      EXPECT_EQ(Text(reply), "Delete triton nodes success.");
    } else {
      EXPECT_EQ(reply.Message, c.failure);
    }
    EXPECT_EQ(applications(), c.left);
  }
  // Deleted for good: the application may be recorded afresh.
  Record("a", kSdkLocal, kNodeB);
  EXPECT_EQ(applications(), (std::vector<std::string>{"c", "a"}));
}

// What the jobs listing may answer and how the polling takes it: only "not
// yet there" asks again, every fault ends the polling at once.
TEST(SdkPollingTest, ListingAnswersThatEndThePolling) {
  clientset::testing::RecordingServer jobs_server("127.0.0.125");
  ASSERT_TRUE(jobs_server.ok());
  const auto jobs = clientset::NewClientset({.Server = "127.0.0.125", .Port = jobs_server.port()})
                        .resources.WithResourceType("jobs");
  const auto text = [](const std::string& rows) { return v1::ToJson(rows); };
  constexpr std::chrono::milliseconds kShortWait(1);
  struct Case {
    std::string what, data;
    size_t requests;
    std::string failure;  // "" when the answer is the placement
    std::string ip;
  };
  const Case cases[] = {
      {"no data", "null", 3, "Retry again."},
      {"no row", text("[]"), 3, "Retry again."},
      {"not yet placed", text(R"([{"name":"j"}])"), 3, "Retry again."},
      {"data that is not text", R"({"name":"j"})", 1,
       "the jobs listing of job=j answered data that is not text, cannot read its placement."},
      {"text that is no row list", text("rows"), 1, "parse job string to json failed, "},
      {"a reason", text(R"([{"name":"j","reason":"no node fits"}])"), 1, "error no node fits"},
      {"an empty schedule", text(R"([{"name":"j","scheduleResult":"[]"}])"), 1,
       "schedule result is nil."},
      {"a broken schedule", text(R"([{"name":"j","scheduleResult":"{"}])"), 1,
       "convert string to scheduleResult info failed, "},
      {"placed",
       text(R"([{"name":"j","scheduleResult":"[{\"taskName\":\"t\",\"ip\":\"10.1.2.3\"}]"}])"), 1,
       "", "10.1.2.3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    jobs_server.ClearRequests();
    jobs_server.ReplyToAll(200, clientset::testing::OkEnvelope(c.data));
    auto placed = retryGetIPAfterScheduled(jobs, "j", {.attempts = 3, .longest_wait = kShortWait});
    EXPECT_EQ(jobs_server.Requests().size(), c.requests);
    if (c.failure.empty()) {
      ASSERT_TRUE(placed.has_value()) << placed.error().text();
      EXPECT_EQ(*placed, c.ip);
    } else {
      ASSERT_FALSE(placed.has_value());
      EXPECT_THAT(placed.error().text(), StartsWith(c.failure));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, SdkRoutesTest, dbtest::AllStores(), dbtest::StoreName);

}  // namespace
}  // namespace quellith::router::externalapi
