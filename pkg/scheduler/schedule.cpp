#include <fmt/format.h>

#include <chrono>

#include "pkg/inside/convert/job_object.h"
#include "pkg/scheduler/framework/helper/placement.h"
#include "pkg/scheduler/schedule_steps.h"
#include "pkg/scheduler/scheduler.h"
#include "util/log/log.h"

namespace quellith::scheduler {
namespace {

// The queue as the debug line shows it: counts and stop state per job.
std::string QueueText(const cache::SchedFailedQueue& queue) {
  std::vector<std::string> jobs, delays;
  for (const auto& [name, info] : queue.Queue) {
    jobs.push_back(fmt::format("{}:{{FailedNum:{} Stopped:{}}}", name, info.FailedNum,
                               info.StopTime.has_value()));
  }
  for (const auto& [name, delay] : queue.DelayMap)
    delays.push_back(fmt::format("{}:{}", name, delay));
  return fmt::format("&{{StopScheduleMaxNum:{} ResetDuration:{} Queue:map[{}] DelayMap:map[{}]}}",
                     queue.StopScheduleMaxNum, queue.ResetDuration, fmt::join(jobs, " "),
                     fmt::join(delays, " "));
}

}  // namespace

int64_t scheduler::NowMillis() const {
  auto now = clock_ ? clock_() : std::chrono::system_clock::now();
  return std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
}

Outcome scheduler::syncJob(const v1::DBJobInfo& row, int64_t version,
                           const std::optional<std::vector<v1::ScheduleInfo>>& result,
                           const std::string& error) {
  if (!syncer_) return writeBack(row, version, result, error);
  return syncer_->SyncJob(row, version, result, error);
}

Result<std::optional<std::pair<const v1::DBJobInfo*, v1::Job>>> scheduler::selectSchedulingJob() {
  auto& queue = *schedFailedQueue_;
  if (log::V(5)) log::Info("schedule failed queue: {}\n", QueueText(queue));
  for (;;) {
    for (const auto& row : djobs_) {
      queue.Reset(row.Name);
      if (!queue.CanScheduling(row.Name)) {
        queue.Add(row.Name);
        continue;
      }
      auto job = convert::ConvertJobRowFields(row);
      if (job) return std::make_optional(std::make_pair(&row, std::move(*job)));
      // A row that cannot be read would otherwise be picked again every
      // cycle and hold back every older job: count it, tell its owner why,
      // go on.
      auto text = fmt::format("convert dbjobs to job object failed, {}", job.error());
      log::Error("schedule job={} failed, {}", row.Name, text);
      queue.Add(row.Name);
      if (auto synced = syncJob(row, NowMillis(), std::nullopt, text); !synced) {
        log::Error("sync jobs info to networking nodes failed, {}", synced.error());
      }
    }
    // Every job of this page backs off: the older ones are read one page at
    // a time, so that a cycle never holds more than a page of them.
    if (jobsExhausted_) return std::nullopt;
    if (auto next = NextJobsPage(); !next) return ErrorOf(next);
    if (djobs_.empty()) return std::nullopt;
  }
}

Outcome scheduler::Schedule() {
  if (djobs_.empty()) {
    if (log::V(5)) log::Info("no jobs need to schedule.");
    return {};
  }
  if (nodes_.empty()) {
    return std::unexpected(
        std::string("get nodes info from database failed, not nodes resources to schedule."));
  }
  auto picked = selectSchedulingJob();
  if (!picked) return ErrorOf(picked);
  if (!*picked) {
    log::Info("no jobs need to schedule.");
    return {};
  }
  const auto& [row, job] = **picked;
  log::Info("scheduler will schedule job={}", job.ObjectMeta.Name);
  if (auto placed = ScheduleOne(*row, job); !placed) {
    schedFailedQueue_->Add(job.ObjectMeta.Name);
    return std::unexpected(
        fmt::format("schedule job={} failed, {}", job.ObjectMeta.Name, placed.error()));
  }
  schedFailedQueue_->Delete(job.ObjectMeta.Name);
  log::Info("scheduler sched job={} success...", job.ObjectMeta.Name);
  return {};
}

Outcome scheduler::ScheduleOne(const v1::DBJobInfo& read, const v1::Job& job) {
  int64_t version = NowMillis();
  // The row as the own server holds it: a claim changes it.
  v1::DBJobInfo row = read;
  // Held from the first write to the last: see ScheduleOne's contract.
  stop::Stop::WriteSection writing;
  auto result = doSchedule(row, job, version, writing);
  std::optional<std::vector<v1::ScheduleInfo>> placed;
  std::string error;
  if (result) {
    placed = std::move(*result);
  } else {
    error = result.error();
  }
  // Nothing was written, and the failure may be the stop's own doing (a
  // cancelled call): the job is left pending for the next leader.
  if (!writing && stop_->Requested()) return std::unexpected(error);
  if (auto synced = syncJob(row, version, placed, error); !synced) {
    return std::unexpected(
        fmt::format("sync jobs info to networking nodes failed, {}", synced.error()));
  }
  if (!error.empty()) return std::unexpected(error);
  return {};
}

Result<std::vector<v1::ScheduleInfo>> scheduler::doSchedule(v1::DBJobInfo& row, const v1::Job& job,
                                                            int64_t version,
                                                            stop::Stop::WriteSection& writing) {
  // Every plugin call of this placement reads the amounts converted here;
  // capacities only for the nodes that pass the filters.
  auto state = helper::BuildPlacementState(job, nodes_, helper::Capacities::kOfFitNodes);
  state.jobRow = &row;
  state.remote = {.servers = remote_.servers.get(), .tokens = tokens_.get()};
  PlacementInputs in{
      .job = job, .nodes = nodes_, .plugins = plugins_, .state = state, .pool = pool_};
  auto fit = findFitNodes(in);
  if (!fit) return std::unexpected(fmt::format("fiter nodes failed, {}", fit.error()));
  helper::ConvertCapacities(state, nodes_, *fit);
  auto scores = prioritizeNodes(in, *fit);
  if (!scores) return std::unexpected(fmt::format("prioritize nodes failed, {}", scores.error()));
  auto hosts = selectHosts(in, std::move(*scores), *fit);
  if (!hosts) return std::unexpected(fmt::format("select hosts failed, {}", hosts.error()));
  writing = stop_->OpenWriteSection();
  if (!writing) {
    return std::unexpected(std::string("binding to hosts not begun, the scheduler is stopping"));
  }
  auto bound = binder_ ? binder_->Bind(job, *hosts, version) : binding(row, job, *hosts, version);
  if (!bound) return std::unexpected(fmt::format("binding to hosts failed, {}", bound.error()));
  return hosts;
}

}  // namespace quellith::scheduler
