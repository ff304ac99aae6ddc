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

}  // namespace
}  // namespace quellith::testbed
