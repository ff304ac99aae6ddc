#include "cmd/apiserver/app/router/resources/jobs/jobs_router.h"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "cmd/apiserver/app/router/common/redirect.h"
#include "cmd/apiserver/app/router/resources/jobs/job_request.h"
#include "pkg/api/v1/sync_limits.h"
#include "pkg/api/v1/json.h"
#include "pkg/apiserver/facade.h"
#include "pkg/apiserver/handler/resources/list_reply.h"
#include "pkg/database/jobs/jobs.h"
#include "util/log/log.h"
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
                                         const v1::Job& job) {
  const auto& service = context.api().JobsAPI();
  Outcome done = std::unexpected(std::string("Unknown action handler."));
  std::string_view reply;
  if (action == "Create") {
    done = service.Create(&job);
    reply = "Create job success.";
  } else if (action == "Update") {
    done = service.Update(job);
    reply = "Update job success.";
  } else if (action == "UpdateStatus") {
    done = service.UpdateStatus(job.ObjectMeta.Name, job.Status);
    reply = "Update job status success.";
  }
  if (!done) return ErrorOf(done);
  log::Info("Leader apiserver {} job={} success.", action, job.ObjectMeta.Name);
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

common::PostResult handleLocalJobsDelete(const RequestContext& context,
                                         common::ConditionsParams conditions) {
  conditions.erase("sync");
  bool force = false;
  if (auto found = conditions.find("force-delete"); found != conditions.end()) {
    force = !found->second.empty() && found->second.front() == "true";
    conditions.erase(found);
  }
  resources::DeleteParams params(conditions.begin(), conditions.end());
  if (auto deleted = context.api().JobsAPI().Delete(force, params); !deleted) {
    return ErrorOf(deleted);
  }
  return std::string("delete jobs resources success.");
}

}  // namespace

void JobsRouterHandler::GetJobsHandler(RequestContext& context) const {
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
        return resources::ListingData(**listed);
      });
  if (!data) {
    context.AbortWithError(fmt::format("get jobs resources failed, error {}", data.error()));
    return;
  }
  context.Ok(std::move(*data));
}

void JobsRouterHandler::CreateJobHandler(RequestContext& context) const {
  actionJobHandler(context, "Create");
}

void JobsRouterHandler::UpdateJobHandler(RequestContext& context) const {
  actionJobHandler(context, "Update");
}

void JobsRouterHandler::UpdateJobStatusHandler(RequestContext& context) const {
  actionJobHandler(context, "UpdateStatus");
}

void JobsRouterHandler::DeleteJobHandler(RequestContext& context) const {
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

void JobsRouterHandler::SyncJobHanler(RequestContext& context) const {
  auto answer = [&]() -> Outcome {
    auto rows = v1::FromJson<std::vector<database::DBJobInfo>>(context.request().body);
    if (!rows) return ErrorOf(rows);
    if (auto count = v1::CheckSyncRowCount(rows->size()); !count) return count;
    return context.api().JobsAPI().Sync(std::move(*rows));
  }();
  if (!answer) {
    context.AbortWithError(fmt::format("sync jobs resources failed, error {}", answer.error()));
    return;
  }
  context.OkText("Sync job success.");
}

void JobsRouterHandler::ClearJobsTableHandler(RequestContext& context) const {
  auto answer = context.api().JobsAPI().Clear();
  if (!answer) {
    context.AbortWithError(
        fmt::format("clear jobs resources table failed, error {}", answer.error()));
    return;
  }
  context.OkText("clear jobs resources table success.");
}

}  // namespace quellith::router::jobs
