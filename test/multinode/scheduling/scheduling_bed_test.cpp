// The scheduler from end to end: three servers of the multi-node bed form
// one networking through real joins, each running the API server, the
// networking daemon, the agent (on the stand-in device library) and the
// scheduler, every daemon at an interval of 1 s.
//
// Jobs created through the job route on a member are passed on to the
// leader, whose scheduler places each with one task on its host. Then every
// program of the leader is killed; once the next server leads, a job
// created on the last member is placed by the new leader. Across the live
// members every job has exactly one task, and the jobs placed before the
// kill stay "Running". The bed removes everything it made, also on failure.
//
// The time from a job's creation to its "Running" state (polled every
// 100 ms) is printed for the record; nothing asserts on it.
#include <atomic>

#include "test/multinode/scheduling/flood.h"
#include "test/multinode/scheduling/scheduling_bed.h"

namespace quellith::testbed {
namespace {

TEST_F(SchedulingBed, JobsArePlacedOnceAcrossAChangeOfLeader) {
  const auto start = Clock::now();
  auto Mark = [&](const char* what) {
    std::cout << what << " at "
              << std::chrono::duration_cast<milliseconds>(Clock::now() - start).count() << " ms\n";
  };
  FormNetworking();
  if (HasFatalFailure()) return;
  Mark("networking formed, every node Running");
  // For the record: the idle resident memory of the leader's scheduler and
  // networking daemon.
  for (const auto& [what, handle] :
       {std::pair{"scheduler", schedulers_.at("a")}, std::pair{"networking", daemons_.at("a")}}) {
    std::cout << "idle " << what << " on the leader: " << ResidentKb(bed_->Pid(handle))
              << " kB resident\n";
  }

  // Jobs created on the member B go to the leader A, which places each.
  const std::string token = UserToken("a", "b");
  Mark("user token admitted on B");
  std::vector<std::string> before = {"placed-1", "placed-2", "placed-3"};
  std::map<std::string, std::string> hosts;
  // One after another: the scheduler places one job per cycle, newest first.
  for (const auto& job : before) {
    const long ms = PlaceJobs("b", "a", {job}, token)[job];
    ASSERT_GE(ms, 0) << job << " never ran\n" << Logs();
    std::cout << "job " << job << " created on b, Running on a after " << ms
              << " ms (scheduler interval 1 s)\n";
    hosts[job] = HostOf("a", job);
    EXPECT_NE(hosts[job], "") << job;
  }
  Mark("placed three jobs");
  ASSERT_TRUE(WaitUntil([&] {
    auto tasks = TasksByJob({"a", "b", "c"});
    for (const auto& job : before)
      if (tasks[job] != std::set<std::string>{hosts[job] + "/" + job + "-0"}) return false;
    return true;
  })) << ::testing::PrintToString(TasksByJob({"a", "b", "c"}))
      << Logs();

  // Every program of A is killed; the member next in A's order takes the
  // lead: B or C, whichever joined first.
  for (int handle : programs_.at("a")) bed_->Stop(handle, milliseconds(100));
  std::string next;
  ASSERT_TRUE(WaitUntil([&] {
    const std::string seen_by_b = Leader("b");
    if (seen_by_b != Leader("c")) return false;
    next = seen_by_b == Ip("b") ? "b" : seen_by_b == Ip("c") ? "c" : "";
    return !next.empty();
  })) << Logs();
  const std::string other = next == "b" ? "c" : "b";

  Mark("a new leader leads");
  // A job created on the other member now is placed by the new leader's
  // scheduler.
  const long ms = PlaceJobs(other, next, {"placed-after"}, token)["placed-after"];
  ASSERT_GE(ms, 0) << "placed-after never ran\n" << Logs();
  std::cout << "job placed-after created on " << other << ", Running on " << next << " after " << ms
            << " ms (scheduler interval 1 s)\n";
  Mark("placed by the new leader");
  EXPECT_THAT(bed_->Log(schedulers_.at(next)),
              ::testing::HasSubstr("scheduler sched job=placed-after success"));
  const std::string after_host = HostOf(next, "placed-after");
  EXPECT_THAT(after_host, ::testing::AnyOf(Ip("b"), Ip("c")));

  // Across the live members: no job with two tasks; one task for every job
  // whose host lives (the task of a job placed on A went with A, unless a
  // member had gathered it); the earlier jobs still "Running" on both.
  auto all = before;
  all.push_back("placed-after");
  hosts["placed-after"] = after_host;
  std::map<std::string, std::set<std::string>> tasks;
  auto expected_tasks = [&](const std::string& job) -> std::set<size_t> {
    return hosts[job] == Ip("a") ? std::set<size_t>{0, 1} : std::set<size_t>{1};
  };
  const bool settled = WaitUntil([&] {
    tasks = TasksByJob({"b", "c"});
    for (const auto& job : all) {
      if (!expected_tasks(job).contains(tasks[job].size())) return false;
      for (const char* member : {"b", "c"})
        if (Text(Row(member, "/resources/jobs", job), "status") != "Running") return false;
    }
    return true;
  });
  for (const auto& job : all) {
    SCOPED_TRACE(job);
    EXPECT_TRUE(expected_tasks(job).contains(tasks[job].size()))
        << ::testing::PrintToString(tasks[job]);
    if (tasks[job].size() == 1) EXPECT_EQ(*tasks[job].begin(), hosts[job] + "/" + job + "-0");
    for (const char* member : {"b", "c"})
      EXPECT_EQ(Text(Row(member, "/resources/jobs", job), "status"), "Running") << member;
  }
  EXPECT_TRUE(settled) << Logs();
  Mark("settled");
  for (const auto& [node, handles] : programs_)
    for (int handle : handles) bed_->Stop(handle, milliseconds(500));
}

// Two servers on a LAN where another host holds connections from eighteen
// addresses of its own on every port of both: the API port and the four
// heartbeat ports. The members keep their room: their probes and calls get
// through, the leader stays, and a job created meanwhile is placed.
class FloodedBed : public SchedulingBed {
 protected:
  std::vector<NodeSpec> Specs() const override {
    return {{"a", "198.18.0.94"}, {"b", "198.18.0.95"}, {kFlooder, "198.18.0.96"}};
  }

  // Cycles the node's scheduler had begun when it first logged `line` (by
  // now when empty); -1 when it has not logged it.
  int CyclesBefore(const std::string& node, const std::string& line = "") const {
    const std::string log = bed_->Log(schedulers_.at(node));
    const size_t end = line.empty() ? log.size() : log.find(line);
    if (end == std::string::npos) return -1;
    int cycles = 0;
    for (size_t at = log.find("Scheduler running..."); at != std::string::npos && at < end;
         at = log.find("Scheduler running...", at + 1))
      ++cycles;
    return cycles;
  }
};

TEST_F(FloodedBed, MembersGetThroughWhileEighteenAddressesHoldEveryPort) {
  ASSERT_TRUE(RaiseDescriptorLimit(16384));
  // A leads; B joins it.
  daemons_["a"] = Start("a", NETWORKING_BINARY);
  ASSERT_TRUE(WaitUntil([&] { return Members(*bed_, "a").size() == 1; })) << Logs();
  StartWorkers("a");
  ASSERT_TRUE(WaitUntil([&] { return Leader("a") == Ip("a"); })) << Logs();
  ASSERT_EQ(Sync(*bed_, "b", {{"a", "Ready"}}), "");
  daemons_["b"] = Start("b", NETWORKING_BINARY);
  StartWorkers("b");
  ASSERT_TRUE(WaitUntil([&] {
    for (const char* node : {"a", "b"}) {
      if (Members(*bed_, node).size() != 2 || Leader(node) != Ip("a")) return false;
      if (Text(Row("a", "/resources/nodes", Ip(node), "ip"), "status") != "Running") return false;
    }
    return true;
  })) << Logs();
  const std::string token = UserToken("a", "b");

  // Eighteen addresses of the flooder, each trying for twice the connections
  // one address may hold on a heartbeat port and for all it may hold on the
  // API port, on both servers.
  std::vector<std::string> sources;
  for (int i = 0; i < 18; ++i) {
    sources.push_back("198.18.0." + std::to_string(200 + i));
    auto added = bed_->Exec(
        kFlooder, {"/usr/sbin/ip", "addr", "add", sources.back() + "/24", "dev", "eth0"}, {});
    ASSERT_TRUE(added.has_value()) << added.error();
    ASSERT_EQ(added->status, 0) << sources.back() << ": " << added->err;
  }
  std::vector<FloodTarget> targets;
  for (const char* node : {"a", "b"}) {
    targets.push_back({Ip(node), kApiPort, 64});
    for (int port : {10200, 10201, 10202, 10203}) targets.push_back({Ip(node), port, 8});
  }
  const size_t daemon_log_before = bed_->Log(daemons_.at("a")).size();
  const auto flood_end = Clock::now() + seconds(60);
  FloodStats flooded;
  std::thread flooder([&] {
    auto ran = bed_->RunInNode(kFlooder, [&] { flooded = HoldConnections(sources, targets, flood_end); });
    EXPECT_TRUE(ran.has_value()) << ran.error();
  });

  // Meanwhile: each member calls the other's API port every second, and
  // both keep A as the leader; a job created on B once the flood holds is
  // placed by A.
  int calls = 0;
  std::vector<std::string> failed_calls, leaders_seen;
  const std::string job = "flooded-1";
  bool created = false;
  int cycles_at_create = -1;
  std::this_thread::sleep_for(seconds(5));
  while (Clock::now() < flood_end) {
    for (const auto& [from, to] : {std::pair{"a", "b"}, std::pair{"b", "a"}}) {
      const Reply reply = Call(*bed_, from, to, {.path = "/networking/leader", .read_timeout_s = 5});
      ++calls;
      if (reply.code != 0) failed_calls.push_back(std::string(from) + "->" + to + ": " + reply.message);
      const std::string seen = reply.data.is_object() ? reply.data.value("ip", "") : "";
      if (seen != Ip("a")) leaders_seen.push_back(std::string(to) + " names " + seen);
    }
    if (!created) {
      const json spec = {{"kind", "Job"},
                         {"metadata", {{"name", job}}},
                         {"spec", {{"requests", {{"cpu", "100m"}, {"memory", "16Mi"}}}}}};
      EXPECT_EQ(Post("b", "/resources/jobs/create", spec.dump(), token), "");
      cycles_at_create = CyclesBefore("a");
      created = true;
    }
    std::this_thread::sleep_for(seconds(1));
  }
  flooder.join();
  std::cout << "flood: " << flooded.attempts << " connections begun, " << flooded.peak_held
            << " held at once; members' calls to port " << kApiPort << ": " << calls << "\n";

  // The flood filled the room non-members may take on both API ports.
  EXPECT_GT(flooded.peak_held, 2u * 320u);
  EXPECT_THAT(failed_calls, ::testing::IsEmpty()) << Logs();
  EXPECT_THAT(leaders_seen, ::testing::IsEmpty());
  EXPECT_EQ(Leader("a"), Ip("a"));
  EXPECT_EQ(Leader("b"), Ip("a"));
  // Placed within two cycles of A's scheduler begun after its creation.
  const int placed_in = CyclesBefore("a", "scheduler sched job=" + job + " success");
  ASSERT_GE(placed_in, 0) << "the job was never placed\n" << Logs();
  EXPECT_LE(placed_in - cycles_at_create, 2) << Logs();
  EXPECT_THAT(bed_->Log(daemons_.at("a")).substr(daemon_log_before),
              ::testing::Not(::testing::HasSubstr("leader changed")));
  for (const auto& [node, handles] : programs_)
    for (int handle : handles) bed_->Stop(handle, milliseconds(500));
}

}  // namespace
}  // namespace quellith::testbed
