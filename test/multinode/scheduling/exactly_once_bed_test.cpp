// A job runs at most once and a delete is final, on three servers of the
// multi-node bed with the real programs. The leader's scheduler runs its
// cycles back to back, so that many placements fit in a short run.
//
// Deletes: jobs are created through a member and deleted through the other
// member, softly or for good, at random moments of their placement. No job
// is listed live once its delete has answered, and once the clean-up has
// run no task of a deleted job is left on any node.
//
// Restarts: the leader's scheduler is killed (SIGKILL) the moment it logs
// a job's binding, then started again. Every job ends with exactly one
// task in the whole networking, on the host its schedule result names.
// (A's scheduler runs in a namespace apart and a stand-in answers its
// heartbeat on A: a silent heartbeat would move the lead, and the jobs
// that only A holds would wait for it to come back.)
#include <signal.h>

#include <mutex>
#include <random>

#include "test/multinode/scheduling/scheduling_bed.h"

namespace quellith::testbed {
namespace {

// The leader's scheduler: cycles back to back, info lines only.
const std::vector<std::string> kBusyLeader = {"-s", "0", "-v", "0"};

class ExactlyOnceBed : public SchedulingBed {
 protected:
  ExactlyOnceBed() { scheduler_apart_ = true; }

  // Creates the job through `node` with the user's token.
  std::string Create(const std::string& node, const std::string& name, const std::string& token) {
    const json job = {{"kind", "Job"},
                      {"metadata", {{"name", name}}},
                      {"spec", {{"requests", {{"cpu", "10m"}, {"memory", "8Mi"}}}}}};
    return Post(node, "/resources/jobs/create", job.dump(), token);
  }

  // The jobs as every server's listing shows them (read on the leader):
  // name -> states of its rows ("Deleting" for a deleted one).
  std::map<std::string, std::vector<std::string>> Listed(const std::string& node,
                                                         const std::string& token,
                                                         const std::string& query = "") {
    std::map<std::string, std::vector<std::string>> states;
    const Reply reply =
        Call(*bed_, node, node,
             {.path = "/resources/jobs", .query = query, .token = token, .read_timeout_s = 10});
    EXPECT_EQ(reply.code, 0) << reply.message;
    if (!reply.data.is_object() || !reply.data.contains("list")) return states;
    for (const json& job : reply.data["list"]) {
      if (!job.is_object()) continue;
      const std::string name = job.value("metadata", json::object()).value("name", "");
      const std::string state = job.value("status", json::object()).value("state", "");
      states[name].push_back(state);
    }
    return states;
  }

  // job -> "host/task" of every task row that a node holds of itself, on
  // all three nodes: the tasks that run. (The leader also keeps copies of
  // the others' task rows; those are not tasks of its own.)
  std::map<std::string, std::set<std::string>> RunningTasks() {
    std::map<std::string, std::set<std::string>> tasks;
    for (const char* node : kNodes) {
      for (const json& row : Rows(node, "/resources/tasks")) {
        if (Text(row, "hostIp") != Ip(node)) continue;
        tasks[Text(row, "jobName")].insert(Text(row, "hostIp") + "/" + Text(row, "name"));
      }
    }
    return tasks;
  }

  // Every task row on every node, copies included: job -> count.
  std::map<std::string, int> AnyTaskRows() {
    std::map<std::string, int> rows;
    for (const char* node : kNodes) {
      for (const json& row : Rows(node, "/resources/tasks")) ++rows[Text(row, "jobName")];
    }
    return rows;
  }
};

TEST_F(ExactlyOnceBed, DeletesAtAnyMomentOfAPlacementAreFinal) {
  FormNetworking(kBusyLeader);
  if (HasFatalFailure()) return;
  const std::string token = UserToken("a", "b");

  // Three drivers, each creating its jobs through B and deleting each
  // through C after a random wait: before, during or after its placement.
  constexpr int kDrivers = 3;
  constexpr int kJobsPerDriver = 40;
  std::mutex mutex;
  std::vector<std::string> failures;
  std::map<std::string, bool> forced;
  auto drive = [&](int driver) {
    std::mt19937 random(1234 + driver);
    std::uniform_int_distribution<int> wait_ms(0, 1500);
    for (int i = 0; i < kJobsPerDriver; ++i) {
      const std::string name = "del-" + std::to_string(driver) + "-" + std::to_string(i);
      const bool force = random() % 2 == 0;
      std::string failed = Create("b", name, token);
      std::this_thread::sleep_for(milliseconds(wait_ms(random)));
      if (failed.empty()) {
        const json body = {{"name", {name}}, {"force-delete", force ? "true" : "false"}};
        failed = Post("c", "/resources/jobs/delete", body.dump(), token);
      }
      // Listed right after the delete answered: nothing live.
      if (failed.empty()) {
        auto listed = Listed("c", token, "name=" + name);
        for (const auto& state : listed[name]) {
          if (state != "Deleting") failed = "listed " + state + " after its delete";
        }
      }
      std::lock_guard lock(mutex);
      forced[name] = force;
      if (!failed.empty()) failures.push_back(name + ": " + failed);
    }
  };
  std::vector<std::thread> others;
  for (int driver = 1; driver < kDrivers; ++driver) others.emplace_back(drive, driver);
  drive(0);
  for (auto& other : others) other.join();
  EXPECT_THAT(failures, ::testing::IsEmpty());

  // The clean-up (the leader's agent, every second) removes the deleted
  // jobs with their tasks; meanwhile nothing may come back.
  std::map<std::string, std::vector<std::string>> live;
  std::map<std::string, int> task_rows;
  const bool cleaned = WaitUntil(
      [&] {
        live.clear();
        for (const auto& [name, states] : Listed("b", token)) {
          if (!forced.contains(name)) continue;
          for (const auto& state : states)
            if (state != "Deleting") live[name].push_back(state);
        }
        task_rows.clear();
        for (const auto& [job, count] : AnyTaskRows())
          if (forced.contains(job)) task_rows[job] = count;
        return live.empty() && task_rows.empty() && Listed("b", token).empty();
      },
      seconds(60), milliseconds(500));
  EXPECT_THAT(live, ::testing::IsEmpty()) << "deleted jobs listed live";
  EXPECT_THAT(task_rows, ::testing::IsEmpty()) << "tasks of deleted jobs";
  EXPECT_TRUE(cleaned) << Logs();

  // For the record: how the deletes met the placements.
  const std::string log = bed_->Log(schedulers_.at("a"));
  int placed = 0, refused = 0;
  for (size_t at = 0; (at = log.find("binding to host success.", at)) != std::string::npos; ++at)
    ++placed;
  for (size_t at = 0; (at = log.find("write-back refused", at)) != std::string::npos; ++at)
    ++refused;
  std::cout << forced.size() << " jobs deleted; " << placed << " bound to a host, " << refused
            << " write-backs refused because the job was deleted meanwhile\n";
}

TEST_F(ExactlyOnceBed, AKillRightAfterBindingNeverRunsAJobTwice) {
  // Only A's scheduler places: no other acts on rows that A has not
  // pushed yet.
  member_schedulers_ = false;
  FormNetworking(kBusyLeader);
  if (HasFatalFailure()) return;
  const std::string token = UserToken("a", "b");

  constexpr int kJobs = 30;
  int inside_window = 0;
  std::vector<std::string> names;
  for (int i = 0; i < kJobs; ++i) {
    const std::string name = "once-" + std::to_string(i);
    names.push_back(name);
    const int handle = schedulers_.at("a");
    // Should the lead move for a moment all the same, a create meets no
    // leader then, and is tried again.
    std::string created;
    WaitUntil([&] {
      created = Create("b", name, token);
      return created.empty() || created.find("already exist") != std::string::npos;
    });
    ASSERT_TRUE(created.empty() || created.find("already exist") != std::string::npos)
        << name << ": " << created;
    // The moment the scheduler has bound the job, before its write-back.
    const std::string bound = "job=" + name + ", binding to host success.";
    ASSERT_TRUE(WaitUntil([&] { return bed_->Log(handle).find(bound) != std::string::npos; },
                          seconds(60), milliseconds(1)))
        << name << "\n"
        << Logs();
    ::kill(bed_->Pid(handle), SIGKILL);
    bed_->Stop(handle, milliseconds(0));
    StartLeaderScheduler();
    if (Text(Row("a", "/resources/jobs", name), "status") == "Pending") ++inside_window;
    // The next job is created at once: the restarted scheduler places it
    // and this one (again), newest first, and may be killed between.
  }
  std::cout << inside_window << " of " << kJobs
            << " kills came between binding and the write-back\n";
  EXPECT_EQ(Leader("b"), Ip("a"));

  // Every job: one task in the whole networking, on the host that the
  // leader's row names. The checks look at the last pass's reads (a read
  // that fails under load leaves a pass unsettled, never judged alone).
  std::map<std::string, std::set<std::string>> tasks;
  std::map<std::string, std::string> hosts;
  auto settled = [&] {
    tasks = RunningTasks();
    hosts = HostsOf("a");
    for (const auto& name : names) {
      const std::string& host = hosts[name];
      if (host.empty() || tasks[name] != std::set<std::string>{host + "/" + name + "-0"})
        return false;
    }
    return true;
  };
  const bool ok = WaitUntil(settled, seconds(60), milliseconds(500));
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    EXPECT_NE(hosts[name], "");
    EXPECT_EQ(tasks[name], std::set<std::string>{hosts[name] + "/" + name + "-0"});
  }
  EXPECT_TRUE(ok) << Logs();
}

}  // namespace
}  // namespace quellith::testbed
