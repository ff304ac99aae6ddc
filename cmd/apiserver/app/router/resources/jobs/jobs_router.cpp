#include "cmd/apiserver/app/router/resources/jobs/jobs_router.h"

#include <fmt/format.h>

#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "cmd/apiserver/app/router/common/redirect.h"
#include "cmd/apiserver/app/router/resources/jobs/job_request.h"
#include "pkg/api/v1/json.h"
#include "pkg/api/v1/settings.h"
#include "pkg/api/v1/sync_limits.h"
#include "pkg/apiserver/facade.h"
#include "pkg/apiserver/handler/resources/list_reply.h"
#include "pkg/database/jobs/jobs.h"
#include "util/log/log.h"
#include "util/result/echo.h"
#include "util/result/result.h"

namespace quellith::router::jobs {
namespace {

constexpr std::string_view kResource = "jobs";

// The job of the request, completed for storing: validated, with default
// requests and the redirect-node label of this server's own IP.
Result<v1::Job> parseJobFromContext(const RequestContext& context) {
  auto job = decodeJob(context.request().body);
  if (!job) return job;
  auto self = common::GetLocalHostIPAndPort(context);
  if (!self) return std::unexpected(fmt::format("get local ip error {}", self.error()));
  setRedirectNodeLabel(*job, self->ip);
  return job;
}

common::PostResult handleLocalJobsAction(const RequestContext& context, std::string_view action,
                                         const v1::Job& posted) {
  const auto& service = context.api().JobsAPI();
  Outcome done = std::unexpected(std::string("Unknown action handler."));
  std::string_view reply;
  v1::Job job = posted;
  if (action == "Create") {
    // The creator is the account this server admitted, stamped on the row
    // here on the leader: the label only shows it, and the bound counts by
    // the row's creator, never by what a caller's labels say.
    const std::string user = context.Get(common::kTokenUserNameKey).value_or("");
    if (!user.empty()) job.ObjectMeta.Labels[v1::LabelJobUserName()] = user;
    done = service.CreateFor(job, user, kMaxPendingJobsPerUser);
    reply = "Create job success.";
  } else if (action == "Update") {
    done = service.Update(job);
    reply = "Update job success.";
  } else if (action == "UpdateStatus") {
    done = service.UpdateStatus(job.ObjectMeta.Name, job.Status);
    reply = "Update job status success.";
  }
  if (!done) return ErrorOf(done);
  log::Info("Leader apiserver {} job={} success.", action, Echo(job.ObjectMeta.Name));
  return std::string(reply);
}

// Create, update and update-status.
void actionJobHandler(RequestContext& context, std::string_view action) {
  auto answer = [&]() -> common::PostResult {
    auto job = parseJobFromContext(context);
    if (!job) return ErrorOf(job);
    // The leader gets the job as completed here: it carries the label of
    // this server, which accepted it first.
    const restful::Body completed = restful::JsonBody(*job);
    return common::PostObjectFuncByRedirect(
        context, kResource, action, completed,
        [&](std::string_view local_action) {
          return handleLocalJobsAction(context, local_action, *job);
        },
        completed);
  }();
  if (!answer) {
    context.AbortWithError(
        fmt::format("{} jobs resources failed, error {}", action, answer.error()));
    return;
  }
  context.OkText(*answer);
}

// The resource version a write-back expects: a whole number, or "none".
Result<std::optional<int64_t>> parseWriteBackVersion(const std::string& text) {
  if (text == "none") return std::optional<int64_t>();
  int64_t version = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), version);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    return Failure(ErrorKind::kInvalid,
                   fmt::format("validation params {}={} error, it must be the resource version "
                               "the job was read at, or none",
                               kWriteBackKey, Echo(text)));
  }
  return std::optional<int64_t>(version);
}

// Whether a job row of that name, live or deleted, records where its tasks
// run.
Result<bool> holdsTasks(const resources::JobsAPIInterface& service, const std::string& name) {
  auto rows = service.Get(true, db::Conditions{{"name", name}});
  if (!rows) return ErrorOf(rows);
  for (const auto& row : (*rows)->rows) {
    const std::string result = row.ScheduleResult.value_or("");
    if (!result.empty() && result != "null" && result != "[]") return true;
  }
  return false;
}

common::PostResult handleLocalJobsDelete(const RequestContext& context,
                                         common::ConditionsParams conditions) {
  bool sync = false;
  if (auto found = conditions.find("sync"); found != conditions.end()) {
    sync = !found->second.empty() && found->second.front() == "true";
    conditions.erase(found);
  }
  bool force = false;
  if (auto found = conditions.find("force-delete"); found != conditions.end()) {
    force = !found->second.empty() && found->second.front() == "true";
    conditions.erase(found);
  }
  const auto& service = context.api().JobsAPI();
  resources::DeleteParams params(conditions.begin(), conditions.end());
  // A user's forced delete of a job whose tasks run somewhere is made soft:
  // the clean-up finds its tasks by the schedule result, removes them on
  // their hosts and then the job for good everywhere. Removed at once, the
  // row would take the only record of its tasks with it and they would run
  // on. The clean-up's own forced deletes carry "sync" and remove at once.
  if (force && !sync) {
    resources::DeleteParams soft;
    if (params.contains("before_created_at")) {
      soft = params;
      params.clear();
    } else if (auto names = params.find("name"); names != params.end()) {
      std::vector<std::string> forced;
      for (const auto& name : names->second) {
        auto held = holdsTasks(service, name);
        if (!held) return ErrorOf(held);
        (*held ? soft["name"] : forced).push_back(name);
      }
      names->second = std::move(forced);
      if (names->second.empty()) params.erase(names);
    }
    if (!soft.empty()) {
      if (auto deleted = service.Delete(false, soft); !deleted) return ErrorOf(deleted);
      if (params.empty()) return std::string("delete jobs resources success.");
    }
  }
  if (auto deleted = service.Delete(force, params); !deleted) return ErrorOf(deleted);
  return std::string("delete jobs resources success.");
}

}  // namespace

void GetJobsHandler(RequestContext& context) {
  auto conditions = parseGetParams(context.request().query);
  if (!conditions) {
    context.AbortWithError(fmt::format("Get jobs resources failed, error {}", conditions.error()));
    return;
  }
  auto data = common::GetObjectFuncByRedirect(
      context, *conditions, kResource,
      [&context](const common::ConditionsParams& local) -> common::GetResult {
        common::ConditionsParams rest = local;
        bool sync = false;
        if (auto found = rest.find("sync"); found != rest.end()) {
          sync = !found->second.empty() && found->second.front() == "true";
          rest.erase(found);
        }
        auto listed = context.api().JobsAPI().Get(sync, TableConditions(rest));
        if (!listed) return ErrorOf(listed);
        return common::ReplyData::Shared(resources::ListingData(**listed));
      });
  if (!data) {
    context.AbortWithError(fmt::format("get jobs resources failed, error {}", data.error()));
    return;
  }
  context.Ok(std::move(*data));
}

void CreateJobHandler(RequestContext& context) { actionJobHandler(context, "Create"); }

void UpdateJobHandler(RequestContext& context) { actionJobHandler(context, "Update"); }

void UpdateJobStatusHandler(RequestContext& context) { actionJobHandler(context, "UpdateStatus"); }

void DeleteJobHandler(RequestContext& context) {
  auto answer = [&]() -> common::PostResult {
    auto conditions = common::ConvertConditionsParams(context.request());
    if (!conditions) {
      return std::unexpected(fmt::format("get conditions params failed, {}", conditions.error()));
    }
    auto checked = checkDeleteParams(*conditions);
    if (!checked) return ErrorOf(checked);
    return common::PostObjectFuncByRedirect(
        context, kResource, "Delete", restful::JsonBody(*conditions),
        [&](std::string_view) { return handleLocalJobsDelete(context, *conditions); });
  }();
  if (!answer) {
    context.AbortWithError(fmt::format("Delete jobs resources failed, error {}", answer.error()));
    return;
  }
  context.OkText(*answer);
}

void SyncJobHanler(RequestContext& context) {
  auto answer = [&]() -> Outcome {
    auto rows = v1::FromJson<std::vector<database::DBJobInfo>>(context.request().body);
    if (!rows) return ErrorOf(rows);
    if (auto count = v1::CheckSyncRowCount(rows->size()); !count) return count;
    // The scheduler's own write-back: only onto the pending row it read.
    if (auto read = context.request().Query(kWriteBackKey)) {
      auto version = parseWriteBackVersion(*read);
      if (!version) return ErrorOf(version);
      return context.api().JobsAPI().WriteBack(std::move(*rows), *version);
    }
    return context.api().JobsAPI().Sync(std::move(*rows));
  }();
  if (!answer) {
    context.AbortWithError(fmt::format("sync jobs resources failed, error {}", answer.error()));
    return;
  }
  context.OkText("Sync job success.");
}

void ClearJobsTableHandler(RequestContext& context) {
  auto answer = context.api().JobsAPI().Clear();
  if (!answer) {
    context.AbortWithError(
        fmt::format("clear jobs resources table failed, error {}", answer.error()));
    return;
  }
  context.OkText("clear jobs resources table success.");
}

}  // namespace quellith::router::jobs
