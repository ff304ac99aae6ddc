// Placing one job over fake plugins, the in-process fake of the API
// servers and recording doubles of binding and the write-back.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pkg/clientset/peers/testing/fake_remote.h"
#include "pkg/scheduler/framework/plugins/lablesfit/lables_fit.h"
#include "pkg/scheduler/scheduler.h"
#include "util/executor/executor.h"

namespace quellith::scheduler {
namespace {

using peers::testing::FakeRemote;
using ::testing::ElementsAre;

constexpr const char* kHere = "10.0.0.1";

std::string Ip(int i) { return fmt::format("10.0.1.{}", i); }

// Records every binding and write-back; answers with the set replies.
struct Recorder : Binder, JobSyncer {
  struct Synced {
    std::string job;
    std::optional<std::vector<v1::ScheduleInfo>> result;
    std::string error;
  };
  std::mutex mutex;
  std::vector<std::string> bound;
  std::vector<Synced> synced;
  Outcome bind_reply;
  Outcome sync_reply;
  // Run as each binding, and each write-back, begins.
  std::function<void()> on_bind;
  std::function<void()> on_sync;

  Outcome Bind(const v1::Job& job, const std::vector<v1::ScheduleInfo>&, int64_t) override {
    if (on_bind) on_bind();
    std::lock_guard lock(mutex);
    bound.push_back(job.ObjectMeta.Name);
    return bind_reply;
  }
  Outcome SyncJob(const v1::DBJobInfo& row, int64_t,
                  const std::optional<std::vector<v1::ScheduleInfo>>& result,
                  const std::string& error) override {
    if (on_sync) on_sync();
    std::lock_guard lock(mutex);
    synced.push_back({row.Name, result, error});
    return sync_reply;
  }
};

// Counts the score calls in progress; the first `target` wait for each
// other, so that the most the bound allows are seen at once.
struct Probe {
  std::mutex mutex;
  std::condition_variable cv;
  size_t target = 0;
  size_t in_progress = 0;
  size_t most = 0;
  bool released = false;

  void Enter() {
    std::unique_lock lock(mutex);
    most = std::max(most, ++in_progress);
    if (in_progress >= target) released = true;
    cv.notify_all();
    cv.wait(lock, [&] { return released; });
  }
  void Leave() {
    std::lock_guard lock(mutex);
    --in_progress;
  }
};

class FakeFilter : public framework::FilterPlugin {
 public:
  FakeFilter(std::string name, std::set<std::string> reject, std::string error = "")
      : name_(std::move(name)), reject_(std::move(reject)), error_(std::move(error)) {}
  std::string Name() const override { return name_; }
  Outcome PreFilter(framework::PlacementState&, const v1::Job&,
                    const std::vector<v1::NodeResource>&) const override {
    if (!error_.empty()) return std::unexpected(error_);
    return {};
  }
  bool Filter(const framework::PlacementState&, const v1::Job&,
              const framework::NodeInfo& node) const override {
    return !reject_.contains(node.node.ObjectMeta.Name);
  }
  std::string NoneFit(const framework::PlacementState&, const v1::Job&) const override {
    return name_ + " fits none";
  }

 private:
  std::string name_;
  std::set<std::string> reject_;
  std::string error_;
};

class FakeScore : public framework::ScorePlugin {
 public:
  struct Config {
    std::map<std::string, int64_t> scores;  // by node; others 0
    std::string score_error;
    std::string normalize_error;
    Probe* probe = nullptr;
  };
  FakeScore(std::string name, Config config) : name_(std::move(name)), config_(std::move(config)) {}
  std::string Name() const override { return name_; }
  int64_t Weight() const override { return 1; }
  Result<int64_t> Score(const framework::PlacementState&, const v1::Job&,
                        const framework::NodeInfo& info) const override {
    const v1::NodeResource& node = info.node;
    if (config_.probe) config_.probe->Enter();
    if (config_.probe) config_.probe->Leave();
    if (!config_.score_error.empty()) return std::unexpected(config_.score_error);
    auto it = config_.scores.find(node.ObjectMeta.Name);
    return it == config_.scores.end() ? 0 : it->second;
  }
  Result<framework::NodeScoreList> NormalizeScore(const framework::PlacementState&, const v1::Job&,
                                                  framework::NodeScoreList scores) const override {
    if (!config_.normalize_error.empty()) return std::unexpected(config_.normalize_error);
    return scores;
  }

 private:
  std::string name_;
  Config config_;
};

framework::Registry RegistryOf(std::vector<std::shared_ptr<framework::PluginInterface>> plugins) {
  framework::Registry registry;
  for (auto& plugin : plugins) EXPECT_TRUE(registry.Register(plugin->Name(), plugin));
  return registry;
}

// A leader at kHere whose snapshot holds `nodes` server nodes (Ip(0) ...)
// and the job rows.
struct Bed {
  FakeRemote fake;
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  std::unique_ptr<scheduler> s;

  Bed(int nodes, const nlohmann::json& jobs, framework::Registry registry,
      executor::Executor* pool = nullptr, stop::Stop* stop = nullptr) {
    std::vector<v1::RawJson> members{
        {nlohmann::json{{"ip", kHere}, {"node_type", "server"}, {"relative_order", 0}}.dump()}};
    auto rows = nlohmann::json::array();
    for (int i = 0; i < nodes; ++i) {
      members.push_back(
          {nlohmann::json{{"ip", Ip(i)}, {"node_type", "server"}, {"relative_order", i + 1}}
               .dump()});
      rows.push_back({{"ip", Ip(i)},
                      {"nodeType", "server"},
                      {"status", "Running"},
                      {"taints", "{}"},
                      {"labels", "{}"}});
    }
    fake.SetMembers(kHere, members);
    fake.SetGet(kHere, "nodes", v1::RawJson{nlohmann::json(rows.dump()).dump()});
    fake.SetGet(kHere, "jobs", v1::RawJson{nlohmann::json(jobs.dump()).dump()});
    fake.SetGet(kHere, "jobs", v1::RawJson{nlohmann::json("[]").dump()}, "deleted_at");
    auto made = NewScheduler(kHere, "server",
                             Environment{.remote = fake.remote(),
                                         .pool = pool,
                                         .clock = {},
                                         .binder = recorder,
                                         .syncer = recorder,
                                         .stop = stop},
                             {WithRegistry(std::move(registry))});
    EXPECT_TRUE(made) << made.error();
    s = std::move(*made);
    s->SetAdminToken("t");
    EXPECT_TRUE(s->IsLeader().value_or(false));
    auto init = s->Init();
    EXPECT_TRUE(init) << init.error();
  }

  std::vector<std::string> PlacedOn() {
    std::vector<std::string> ips;
    for (const auto& synced : recorder->synced) {
      if (synced.result) ips.push_back(synced.job + "@" + (*synced.result)[0].IP);
    }
    return ips;
  }
};

nlohmann::json Jobs(std::vector<std::string> names) {
  auto rows = nlohmann::json::array();
  for (const auto& name : names) rows.push_back({{"name", name}});
  return rows;
}

std::shared_ptr<FakeScore> Scores(std::string name, FakeScore::Config config) {
  return std::make_shared<FakeScore>(std::move(name), std::move(config));
}

TEST(Schedule, PickPassesOverABackingOffJobAndPlacesTheOlder) {
  Bed bed(2, Jobs({"new", "old"}), RegistryOf({Scores("S", {})}));
  auto& queue = bed.s->schedFailedQueue();
  for (int64_t i = 0; i < queue.StopScheduleMaxNum; ++i) queue.Add("new");
  ASSERT_FALSE(queue.CanScheduling("new"));
  int64_t before = queue.Queue["new"].FailedNum;

  ASSERT_TRUE(bed.s->Schedule());
  EXPECT_EQ(queue.Queue["new"].FailedNum, before + 1);
  EXPECT_THAT(bed.PlacedOn(), ElementsAre("old@" + Ip(0)));
  EXPECT_FALSE(queue.Queue.contains("old"));
}

// A new job that took the name of a deleted pending one is a job of its
// own: the snapshot reads the live rows and never drops a job by a deleted
// row's name.
TEST(Schedule, ANewJobNamedLikeADeletedPendingOneIsPlaced) {
  Bed bed(1, nlohmann::json::array({{{"id", 9}, {"name", "j"}}}), RegistryOf({Scores("S", {})}));
  // The soft-deleted row of that name, for a snapshot that would ask.
  bed.fake.SetGet(kHere, "jobs", v1::RawJson{nlohmann::json(R"([{"id":4,"name":"j"}])").dump()},
                  "deleted_at");
  bed.fake.ClearCalls();
  ASSERT_TRUE(bed.s->Init());
  ASSERT_TRUE(bed.s->Schedule());
  EXPECT_THAT(bed.recorder->bound, ElementsAre("j"));
  for (const auto& call : bed.fake.Calls()) {
    if (call.what != "GET jobs") continue;
    EXPECT_EQ(call.conditions.at("live"), std::vector<std::string>{"true"});
    EXPECT_FALSE(call.conditions.contains("deleted_at"));
  }
}

// The pending jobs as the API server lists them page by page: "limit"
// rows after "offset" of `rows`; every other request goes to `inner`.
class PagedJobs : public peers::testing::ForwardingServers {
 public:
  PagedJobs(std::shared_ptr<const peers::APIServers> inner, nlohmann::json rows)
      : ForwardingServers(std::move(inner)), rows_(std::move(rows)) {}

  Result<v1::RawJson> Get(const std::string& ip, const std::string& token,
                          const v1::ResourceType& collection,
                          const clientset::Conditions& conditions) const override {
    if (collection != "jobs") return ForwardingServers::Get(ip, token, collection, conditions);
    auto number = [&](const char* key, size_t absent) {
      auto it = conditions.find(key);
      return it == conditions.end() ? absent : std::stoul(it->second.Texts().at(0));
    };
    const size_t offset = number("offset", 0);
    const size_t limit = number("limit", rows_.size());
    {
      std::lock_guard lock(mutex_);
      pages_.push_back({offset, limit});
    }
    auto page = nlohmann::json::array();
    for (size_t i = offset; i < rows_.size() && i < offset + limit; ++i) page.push_back(rows_[i]);
    return v1::RawJson{nlohmann::json(page.dump()).dump()};
  }

  // The (offset, limit) of every page read.
  std::vector<std::pair<size_t, size_t>> pages() const {
    std::lock_guard lock(mutex_);
    return pages_;
  }

 private:
  nlohmann::json rows_;
  mutable std::mutex mutex_;
  mutable std::vector<std::pair<size_t, size_t>> pages_;
};

// However many jobs are pending, a cycle holds one page of them: it reads
// the next page only while every job it met backs off, and stops at the
// pick.
TEST(Schedule, PendingJobsAreReadInPagesUpToThePick) {
  const size_t kRows = 250;
  std::vector<std::string> names;
  for (size_t i = 0; i < kRows; ++i) names.push_back(fmt::format("r{}", i));
  for (size_t pick : {size_t{5}, size_t{215}}) {
    SCOPED_TRACE(pick);
    Bed bed(1, nlohmann::json::array(), RegistryOf({Scores("S", {})}));
    peers::Remote remote = bed.fake.remote();
    auto paged = std::make_shared<PagedJobs>(remote.servers, Jobs(names));
    remote.servers = paged;
    auto made = NewScheduler(kHere, "server",
                             Environment{.remote = remote,
                                         .pool = nullptr,
                                         .clock = {},
                                         .binder = bed.recorder,
                                         .syncer = bed.recorder},
                             {WithRegistry(RegistryOf({Scores("S", {})}))});
    ASSERT_TRUE(made) << made.error();
    auto& s = **made;
    auto& queue = s.schedFailedQueue();
    for (size_t i = 0; i < pick; ++i) {
      for (int64_t n = 0; n < queue.StopScheduleMaxNum; ++n) queue.Add(names[i]);
    }
    s.Run();
    EXPECT_THAT(bed.recorder->bound, ElementsAre(names[pick]));
    std::vector<std::pair<size_t, size_t>> expected;
    for (size_t offset = 0; offset <= pick; offset += kJobsPageRows) {
      expected.emplace_back(offset, kJobsPageRows);
    }
    EXPECT_EQ(paged->pages(), expected);
  }
}

TEST(Schedule, UnconvertibleRowIsWrittenFailedAndPassedOver) {
  auto jobs = nlohmann::json::array({{{"name", "bad"}, {"requests", "{"}}, {{"name", "old"}}});
  Bed bed(1, jobs, RegistryOf({Scores("S", {})}));
  ASSERT_TRUE(bed.s->Schedule());
  ASSERT_EQ(bed.recorder->synced.size(), 2u);
  const auto& bad = bed.recorder->synced[0];
  EXPECT_EQ(bad.job, "bad");
  EXPECT_FALSE(bad.result);
  EXPECT_THAT(bad.error, ::testing::StartsWith("convert dbjobs to job object failed, "));
  EXPECT_EQ(bed.s->schedFailedQueue().Queue["bad"].FailedNum, 1);
  EXPECT_THAT(bed.PlacedOn(), ElementsAre("old@" + Ip(0)));
}

TEST(Schedule, ScoringHoldsAtMostEightNodesAtOnce) {
  executor::Executor pool(10, "test-pool");
  for (auto [nodes, seen] : std::vector<std::pair<int, size_t>>{{20, 8}, {3, 3}}) {
    SCOPED_TRACE(nodes);
    Probe probe;
    probe.target = seen;
    Bed bed(nodes, Jobs({"job"}), RegistryOf({Scores("S", {.probe = &probe})}), &pool);
    ASSERT_TRUE(bed.s->Schedule());
    EXPECT_EQ(probe.most, seen);
  }
}

TEST(Schedule, EveryNodeIsScoredAndEveryFailureReported) {
  executor::Executor pool(4, "test-pool");
  Bed bed(
      20, Jobs({"job"}),
      RegistryOf({Scores("A", {.score_error = "a down"}), Scores("B", {.score_error = "b down"})}),
      &pool);
  auto scheduled = bed.s->Schedule();
  ASSERT_FALSE(scheduled);
  std::vector<std::string> expected;
  for (int i = 0; i < 20; ++i) {
    expected.push_back(fmt::format(
        "Node={} score failed, Plugin=A score failed for job=job, a down; Plugin=B score "
        "failed for job=job, b down",
        Ip(i)));
  }
  EXPECT_EQ(scheduled.error(),
            fmt::format("schedule job=job failed, prioritize nodes failed, parallel handle nodes "
                        "score failed, {}",
                        fmt::join(expected, "; ")));
  EXPECT_EQ(bed.s->schedFailedQueue().Queue["job"].FailedNum, 1);
  ASSERT_EQ(bed.recorder->synced.size(), 1u);
  EXPECT_TRUE(bed.recorder->bound.empty());
}

TEST(Schedule, HostSelection) {
  struct Case {
    const char* name;
    std::map<std::string, int64_t> a, b;
    std::string host;
  };
  const std::vector<Case> cases = {
      {"all totals 0: a host is still chosen", {}, {}, Ip(0)},
      {"ties go to the first in snapshot order", {{Ip(1), 5}, {Ip(2), 5}}, {{Ip(2), 0}}, Ip(1)},
      {"the highest total wins", {{Ip(0), 3}, {Ip(2), 2}}, {{Ip(2), 2}}, Ip(2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bed bed(3, Jobs({"job"}),
            RegistryOf({Scores("A", {.scores = c.a}), Scores("B", {.scores = c.b})}));
    ASSERT_TRUE(bed.s->Schedule());
    EXPECT_THAT(bed.PlacedOn(), ElementsAre("job@" + c.host));
    EXPECT_THAT(bed.recorder->bound, ElementsAre("job"));
    const auto& result = *bed.recorder->synced[0].result;
    EXPECT_EQ(result[0].TaskName, "job-0");
    EXPECT_FALSE(result[0].Resources);
  }
}

TEST(Schedule, FailureTexts) {
  using Plugins = std::vector<std::shared_ptr<framework::PluginInterface>>;
  struct Case {
    const char* name;
    Plugins plugins;
    Outcome bind, sync;
    std::string error;
  };
  auto filter_x = std::make_shared<FakeFilter>("X", std::set<std::string>{}, "x broke");
  auto filter_y = std::make_shared<FakeFilter>("Y", std::set<std::string>{}, "y broke");
  // Each keeps one node; together they keep none.
  auto reject_first = std::make_shared<FakeFilter>("R0", std::set<std::string>{Ip(0)});
  auto reject_second = std::make_shared<FakeFilter>("R1", std::set<std::string>{Ip(1)});
  const std::vector<Case> cases = {
      {"filter plugins",
       {filter_x, filter_y},
       {},
       {},
       "schedule job=job failed, fiter nodes failed, Plugin=X failed, x broke; Plugin=Y failed, "
       "y broke"},
      {"nothing fits",
       {reject_first, reject_second},
       {},
       {},
       "schedule job=job failed, fiter nodes failed, no nodes fits job=job."},
      {"normalisation",
       Plugins{Scores("S", {.normalize_error = "n broke"})},
       {},
       {},
       "schedule job=job failed, prioritize nodes failed, parallel handle normalize score failed "
       "for plugins, Plugin=S exec normalize score failed for job=job, n broke"},
      {"no scored node",
       {},
       {},
       {},
       "schedule job=job failed, select hosts failed, not node fit to running."},
      {"binding",
       Plugins{Scores("S", {})},
       std::unexpected("create failed"),
       {},
       "schedule job=job failed, binding to hosts failed, create failed"},
      {"write-back replaces the placement error", Plugins{Scores("S", {})},
       std::unexpected("create failed"), std::unexpected("sync refused"),
       "schedule job=job failed, sync jobs info to networking nodes failed, sync refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bed bed(2, Jobs({"job"}), RegistryOf(c.plugins));
    bed.recorder->bind_reply = c.bind;
    bed.recorder->sync_reply = c.sync;
    auto scheduled = bed.s->Schedule();
    ASSERT_FALSE(scheduled);
    EXPECT_EQ(scheduled.error(), c.error);
    EXPECT_EQ(bed.s->schedFailedQueue().Queue["job"].FailedNum, 1);
    // The write-back carries the placement error as the job's reason.
    ASSERT_EQ(bed.recorder->synced.size(), 1u);
    if (c.sync) {
      EXPECT_EQ("schedule job=job failed, " + bed.recorder->synced[0].error, c.error);
    }
  }
}

// The job's API form loses the difference between no restriction list
// and an empty one; the row keeps it, and the label filter reads it.
TEST(Schedule, AnEmptyRestrictionListIsNotAnAbsentOne) {
  struct Case {
    const char* name;
    std::optional<std::string> restrictions;
    bool placed;
  };
  for (const auto& c : std::vector<Case>{
           {"absent", std::nullopt, true}, {"null", "null", true}, {"empty", " [] ", false}}) {
    SCOPED_TRACE(c.name);
    nlohmann::json row{{"name", "job"}};
    if (c.restrictions) row["restrictions"] = *c.restrictions;
    // The nodes carry no labels.
    Bed bed(2, nlohmann::json::array({row}),
            RegistryOf({std::make_shared<plugins::LablesFit>(), Scores("S", {})}));
    auto scheduled = bed.s->Schedule();
    EXPECT_EQ(scheduled.has_value(), c.placed);
    if (!c.placed) {
      EXPECT_EQ(scheduled.error(),
                "schedule job=job failed, fiter nodes failed, Plugin=LablesFit failed, not nodes "
                "fit schedule restriction conditions.");
    }
  }
}

// Across a stop a placement's writes are all done or none is begun. A stop
// asked for before them leaves the job as it was read: no binding, and no
// write-back, failed or not. One asked for while the job binds lets the
// write-back go out before the calls are cancelled.
TEST(Schedule, AStopLetsAPlacementsWritesEndOrNeverBegin) {
  constexpr auto kNoGrace = std::chrono::hours(1);  // only the section ends it
  {
    stop::Stop stop(kNoGrace);
    stop.Request();
    Bed bed(1, Jobs({"job"}), RegistryOf({Scores("S", {})}), nullptr, &stop);
    auto scheduled = bed.s->Schedule();
    ASSERT_FALSE(scheduled);
    EXPECT_EQ(scheduled.error(),
              "schedule job=job failed, binding to hosts not begun, the scheduler is stopping");
    EXPECT_TRUE(bed.recorder->bound.empty());
    EXPECT_TRUE(bed.recorder->synced.empty());
  }
  {
    stop::Stop stop(kNoGrace);
    Bed bed(1, Jobs({"job"}), RegistryOf({Scores("S", {})}), nullptr, &stop);
    std::future<void> requested;
    bed.recorder->on_bind = [&] {
      requested = std::async(std::launch::async, [&] { stop.Request(); });
      while (!stop.Requested()) std::this_thread::yield();
    };
    bool calls_ended_before_write_back = true;
    bed.recorder->on_sync = [&] {
      calls_ended_before_write_back = stop.CallToken().stop_requested();
    };
    ASSERT_TRUE(bed.s->Schedule());
    EXPECT_FALSE(calls_ended_before_write_back);
    EXPECT_THAT(bed.PlacedOn(), ElementsAre("job@" + Ip(0)));
    requested.get();
    EXPECT_TRUE(stop.CallToken().stop_requested());
  }
}

TEST(Schedule, WithoutJobsOrNodes) {
  Bed idle(2, Jobs({}), RegistryOf({}));
  EXPECT_TRUE(idle.s->Schedule());
  Bed empty(0, Jobs({"job"}), RegistryOf({}));
  EXPECT_EQ(empty.s->Schedule().error(),
            "get nodes info from database failed, not nodes resources to schedule.");
}

}  // namespace
}  // namespace quellith::scheduler
