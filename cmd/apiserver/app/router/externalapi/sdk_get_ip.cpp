#include "cmd/apiserver/app/router/externalapi/sdk_get_ip.h"

#include <fmt/format.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>
#include <variant>
#include <vector>

#include "cmd/apiserver/app/router/common/retry.h"
#include "pkg/api/v1/converters.h"
#include "pkg/api/v1/datetime.h"
#include "pkg/api/v1/json.h"
#include "pkg/api/v1/port.h"
#include "pkg/api/v1/quantity.h"
#include "pkg/api/v1/settings.h"
#include "pkg/apiserver/handler/networking/networking_server.h"
#include "pkg/apiserver/handler/triton/triton_server.h"
#include "pkg/apiserver/healthz/admin_token.h"
#include "pkg/clientset/clientset.h"
#include "pkg/database/jobs/jobs.h"
#include "pkg/database/networking_nodes/networking_nodes.h"
#include "util/common/node_env.h"
#include "util/executor/executor.h"
#include "util/log/log.h"
#include "util/restful/client.h"
#include "util/result/echo.h"
#include "util/result/result.h"
#include "util/settings/admin_password.h"

namespace quellith::router::externalapi {
namespace {

int64_t UnixMillis() { return v1::Time::Now().UnixMillis(); }

// Now in the node's local time zone, RFC 3339 with whole seconds: the offset
// as "+08:00", or "Z" for a zero offset.
std::string LocalRfc3339Now() {
  const v1::Time now = v1::Time::Now();
  return v1::Time::FromUnixNanos(now.UnixSeconds() * 1'000'000'000, now.offset_seconds()).RFC3339();
}

// The ready servers of the member table in relative order.
Result<std::vector<database::DBNetworkingNode>> ReadyServers(const SdkServices& services) {
  return services.networking->GetNodes(
      {{"node_type", std::string(v1::kNodeTypeServer)}, {"status", std::string("Ready")}});
}

struct ServerNums {
  size_t count = 0;
  std::string first_ip;
};

Result<ServerNums> getServerNums(const SdkServices& services) {
  auto rows = ReadyServers(services);
  if (!rows) return ErrorOf(rows);
  ServerNums nums{.count = rows->size()};
  if (!rows->empty()) nums.first_ip = rows->front().IP;
  return nums;
}

// The remote IP of the last recorded inference-server node, while that node
// is still a ready server (or is the node that answered it).
Result<std::string> getIpFromTritonNodes(const SdkServices& services) {
  auto listing =
      services.triton->Get({{"sync", std::string("true")}, {"last", std::string("true")}});
  if (!listing) return ErrorOf(listing);
  const auto* rows = std::get_if<std::vector<database::DBTritonNode>>(&*listing);
  if (rows == nullptr || rows->empty()) return std::unexpected(std::string("triton nodes is nil."));
  const database::DBTritonNode& last = rows->front();
  if (!last.LocalIp || !last.RemoteIp) return std::unexpected(std::string("triton nodes is nil."));
  if (*last.LocalIp == *last.RemoteIp) return *last.RemoteIp;
  auto members = services.networking->GetNodes({{"ip", *last.RemoteIp},
                                                {"node_type", std::string(v1::kNodeTypeServer)},
                                                {"status", std::string("Ready")}});
  if (!members) return std::unexpected(std::string("get networking nodes from db failed."));
  if (members->empty()) {
    return std::unexpected(
        fmt::format("not found remote node={} at networking.", Echo(*last.RemoteIp)));
  }
  return *last.RemoteIp;
}

struct Decision {
  bool run_scheduler = false;
  std::string ip;
};

Result<Decision> needRunScheduler4GetIP(const SdkServices& services) {
  auto nums = getServerNums(services);
  if (!nums) return ErrorOf(nums);
  if (nums->count == 0) return std::unexpected(std::string("not server node in this networking."));
  if (nums->count == 1) {
    log::Info("Not need run scheduler to get ip, serverNums=1.");
    return Decision{.run_scheduler = false, .ip = nums->first_ip};
  }
  auto last = getIpFromTritonNodes(services);
  if (!last) {
    log::Info("Need run scheduler to get ip, serverNums={}, and get triton_node: {}", nums->count,
              last.error());
    return Decision{.run_scheduler = true};
  }
  if (last->empty()) return Decision{.run_scheduler = true};
  return Decision{.run_scheduler = false, .ip = *last};
}

// One poll of the job's placement.
Result<std::string> getScheduledJobInfo(const clientset::ResourceClient& jobs,
                                        const std::string& name) {
  auto data = jobs.Get({{"name", name}, {"structured-data", std::string("false")}});
  if (!data) return ErrorOf(data);
  return ReadPlacement(*data, name);
}

Outcome loadIpsForTritonClient(const SdkServices& services, const std::string& application,
                               const std::string& local_ip, const std::string& remote_ip) {
  auto stored = services.triton->CreateOrUpdate(
      v1::TritonNode{.Application = application, .LocalIp = local_ip, .RemoteIp = remote_ip});
  if (!stored) {
    return std::unexpected(
        fmt::format("save triton local and scheduled ip to db failed, {}", stored.error()));
  }
  return {};
}

// A job name not taken before: `name` with the time suffix.
std::string FreshName(const std::string& name) { return fmt::format("{}-{}", name, UnixMillis()); }

// The jobs client of this node's API server with its administrator token.
// Fails with "get admin tokens failed, <cause>".
Result<clientset::ResourceClient> AdminJobsClient(const std::string& local_ip, int port) {
  const auto& password = settings::AdminPassword();
  if (!password) {
    return std::unexpected(fmt::format("get admin tokens failed, {}", password.error()));
  }
  auto token = healthz::GetAdminOauthToken(local_ip, *password, port);
  if (!token) return std::unexpected(fmt::format("get admin tokens failed, {}", token.error()));
  if (token->empty()) {
    return std::unexpected(std::string("get admin tokens failed, the admin token is empty."));
  }
  return clientset::NewClientset({.Server = local_ip, .Port = port})
      .resources.WithResourceType("jobs")
      .WithOauthToken(*token);
}

// Creates the job; a job of that name already present (the leader's
// refusal included) gets a fresh name with the time suffix and is created
// once more, so that an application's earlier job never blocks a new
// placement. The job as created.
Result<v1::Job> CreateSdkJob(const clientset::ResourceClient& jobs, v1::Job job) {
  auto created = jobs.Create(restful::JsonBody(job));
  if (created) return job;
  if (!created.error().Is(ErrorKind::kExists)) return ErrorOf(created);
  job.ObjectMeta.Name = FreshName(job.ObjectMeta.Name);
  log::Info("GetIp job name is taken, create job={} instead.", Echo(job.ObjectMeta.Name));
  created = jobs.Create(restful::JsonBody(job));
  if (!created) return ErrorOf(created);
  return job;
}

// Ends a job for good: deletes it through the jobs routes (forwarded to the
// leader like its creation). A failure is logged; the job then stays.
void EndSdkJob(const clientset::ResourceClient& jobs, const std::string& name) {
  const std::map<std::string, std::vector<std::string>> conditions{{"name", {name}}};
  if (auto deleted = jobs.Delete(restful::JsonBody(conditions)); !deleted) {
    log::Warning("GetIp end job={} failed, {}", Echo(name), deleted.error());
  }
}

// How the ledger ends a job later: the administrator token is fetched then,
// not kept.
SdkJobs::EndJob EnderOf(std::string local_ip, int port, std::string name) {
  return [local_ip = std::move(local_ip), port, name = std::move(name)] {
    auto jobs = AdminJobsClient(local_ip, port);
    if (!jobs) {
      log::Warning("GetIp end job={} failed, {}", Echo(name), jobs.error());
      return;
    }
    EndSdkJob(*jobs, name);
  };
}

// The client's place in the ledger for one call: dropped when the call
// ends without keeping a job (a failure on any step included), unless the
// place was handed over to work that finishes it.
class LedgerPlace {
 public:
  LedgerPlace(std::shared_ptr<SdkJobs> ledger, SdkClient client)
      : ledger_(std::move(ledger)), client_(std::move(client)) {}
  ~LedgerPlace() {
    if (ledger_) ledger_->Drop(client_);
  }
  LedgerPlace(const LedgerPlace&) = delete;
  LedgerPlace& operator=(const LedgerPlace&) = delete;

  Result<SdkJobClaim> Claim() {
    if (!ledger_) return SdkJobClaim{};
    auto claim = ledger_->Claim(client_);
    if (!claim) ledger_.reset();  // nothing taken, nothing to give back
    return claim;
  }
  void Keep(std::string job, std::string ip, SdkJobs::EndJob end) {
    if (!ledger_) return;
    ledger_->Keep(client_, std::move(job), std::move(ip), std::move(end));
    ledger_.reset();
  }
  // The ledger and the client, for work that ends the call later.
  std::pair<std::shared_ptr<SdkJobs>, SdkClient> HandOver() {
    return {std::exchange(ledger_, nullptr), client_};
  }

 private:
  std::shared_ptr<SdkJobs> ledger_;
  SdkClient client_;
};

// Saves the no-scheduling job on the executor as work of its own; the
// answer does not wait. The work owns copies of all it uses and tells the
// ledger the job's name once it is made (or frees the place when it is
// not). A full executor leaves the job unsaved, as a failed save does.
void SaveJobLater(executor::Executor& executor, std::string local_ip, int port, v1::Job job,
                  LedgerPlace& place) {
  const std::string name = job.ObjectMeta.Name;
  const std::string ip = job.Status.ScheduleResult.empty() ? "" : job.Status.ScheduleResult[0].IP;
  auto [ledger, client] = place.HandOver();
  auto save = [local_ip, port, ip, ledger, client, job = std::move(job)](std::stop_token) {
    auto jobs = AdminJobsClient(local_ip, port);
    auto saved = jobs ? CreateSdkJob(*jobs, job) : Result<v1::Job>(ErrorOf(jobs));
    if (!saved) {
      log::Info("GetIp save job={} info to db failed, {}", Echo(job.ObjectMeta.Name),
                saved.error());
      if (ledger) ledger->Drop(client);
      return;
    }
    const std::string made = saved->ObjectMeta.Name;
    if (ledger) ledger->Keep(client, made, ip, EnderOf(local_ip, port, made));
  };
  if (auto queued = executor.Submit(save); !queued) {
    log::Info("GetIp save job={} info to db failed, {}", Echo(name), queued.error());
    if (ledger) ledger->Drop(client);
  }
}

// Whether `ip` is a ready server of the member table now.
bool IsReadyServer(const SdkServices& services, const std::string& ip) {
  auto rows = services.networking->GetNodes({{"ip", ip},
                                             {"node_type", std::string(v1::kNodeTypeServer)},
                                             {"status", std::string("Ready")}});
  return rows && !rows->empty();
}

// Waits `wait`, or less when a stop is requested.
void SleepUnlessStopped(std::chrono::nanoseconds wait, const std::stop_token& stop) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  wake.wait_for(lock, stop, wait, [] { return false; });
}

}  // namespace

Result<std::string> ReadPlacement(const v1::RawJson& data, const std::string& name) {
  if (data.text.empty() || data.text == "null") {
    return std::unexpected(common::RetryAgain());
  }
  auto text = v1::FromJson<std::string>(data.text);
  if (!text) {
    // Our own jobs listing answers its rows as one JSON text; anything else
    // is a fault of the answering server that no later poll mends.
    return std::unexpected(Error(fmt::format(
        "the jobs listing of job={} answered data that is not text, cannot read its placement.",
        Echo(name))));
  }
  if (text->empty()) return std::unexpected(common::RetryAgain());
  auto rows = v1::FromJson<std::vector<database::DBJobInfo>>(*text);
  if (!rows) {
    return std::unexpected(Error(fmt::format("parse job string to json failed, {}", rows.error())));
  }
  if (rows->empty()) return std::unexpected(common::RetryAgain());
  const database::DBJobInfo& row = rows->front();
  if (row.Reason && !row.Reason->empty()) {
    return std::unexpected(Error(fmt::format("error {}", *row.Reason)));
  }
  if (!row.ScheduleResult || row.ScheduleResult->empty()) {
    return std::unexpected(common::RetryAgain());
  }
  auto schedule = v1::ConvertString2ScheduleInfoList(*row.ScheduleResult);
  if (!schedule) return ErrorOf(schedule);
  if (schedule->empty()) return std::unexpected(Error("schedule result is nil."));
  return schedule->front().IP;
}

std::shared_ptr<const SdkServices> NewSdkServices() {
  auto services = std::make_shared<SdkServices>();
  services->networking = std::make_shared<const networkingapi::NetworkingApiServer>();
  services->triton = std::make_shared<const triton::TritonNodeAPIServer>();
  return services;
}

const std::string& SdkCreatedTimeLabel() {
  static const std::string key = "sdk." + v1::LabelDomain() + "/created-time";
  return key;
}

Result<v1::Job> makeJobResources(const std::string& application, const std::string& action) {
  v1::Job job;
  job.TypeMeta.Kind = "Job";
  job.ObjectMeta.Name = fmt::format("{}.{}", application, action);
  if (job.ObjectMeta.Name == ".") job.ObjectMeta.Name = fmt::format("job-{}", UnixMillis());
  job.ObjectMeta.Labels[SdkCreatedTimeLabel()] = LocalRfc3339Now();
  auto cpu = v1::Quantity::Parse("100m");
  if (!cpu) {
    return std::unexpected(fmt::format(
        "make job resource failed, parse cpu string to quantity failed, {}", cpu.error()));
  }
  auto memory = v1::Quantity::Parse("200Mi");
  if (!memory) {
    return std::unexpected(fmt::format(
        "make job resource failed, parse mem string to quantity failed, {}", memory.error()));
  }
  job.Spec.Requests = v1::ResourceSets{.CPU = *cpu, .Memory = *memory};
  return job;
}

Result<std::string> retryGetIPAfterScheduled(const clientset::ResourceClient& jobs,
                                             const std::string& name, const PollSettings& poll,
                                             std::stop_token stop) {
  std::string ip;
  auto polled = common::RetryWithErr(
      [&]() -> Result<void> {
        if (stop.stop_requested()) {
          return std::unexpected(Error(
              fmt::format("the server is stopping, the polling of job={} ended.", Echo(name))));
        }
        auto found = getScheduledJobInfo(jobs, name);
        if (!found) return std::unexpected(std::move(found.error()));
        ip = std::move(*found);
        return {};
      },
      poll.attempts, std::chrono::nanoseconds(0),
      [&stop](std::chrono::nanoseconds wait) { SleepUnlessStopped(wait, stop); },
      poll.longest_wait);
  if (!polled) return std::unexpected(std::move(polled.error()));
  return ip;
}

Result<std::string> execGetIpForSDK(const GetIpRequest& request, const SdkServices& services) {
  auto local_ip = util::GetIPFromLocalConfig(request.env_file);
  if (!local_ip) return ErrorOf(local_ip);
  const int port = request.api_port > 0 ? request.api_port : v1::APIServerPort();

  auto job = makeJobResources(request.application.value_or(""), request.action.value_or(""));
  if (!job) return ErrorOf(job);

  auto decision = needRunScheduler4GetIP(services);
  if (!decision) return ErrorOf(decision);
  if (decision->ip == *local_ip) {
    log::Info("GetIp targetIp==localIp, not run scheduler, use localIp={} to run triton.",
              *local_ip);
    return *local_ip;
  }

  // Another node answers: a job of the client's serves it.
  LedgerPlace place(request.ledger, request.client);
  auto claim = place.Claim();
  if (!claim) return ErrorOf(claim);
  std::string ip;
  if (decision->run_scheduler || decision->ip.empty()) {
    if (claim->job && IsReadyServer(services, claim->ip)) {
      ip = claim->ip;
      log::Info("GetIp job={} of this client still serves, use ip={} to run triton.",
                Echo(*claim->job), ip);
      place.Keep(*claim->job, ip, EnderOf(*local_ip, port, *claim->job));
    } else {
      auto jobs = AdminJobsClient(*local_ip, port);
      if (!jobs) return ErrorOf(jobs);
      // The client's earlier job serves a node that is no ready server now.
      // Its successor takes a name of its own: the ended row keeps the old
      // one until the clean-up removes it.
      if (claim->job) {
        EndSdkJob(*jobs, *claim->job);
        job->ObjectMeta.Name = FreshName(job->ObjectMeta.Name);
      }
      log::Info("GetIp will run scheduler to get remote ip.");
      auto created = CreateSdkJob(*jobs, std::move(*job));
      if (!created) return ErrorOf(created);
      job = std::move(*created);
      auto placed =
          retryGetIPAfterScheduled(*jobs, job->ObjectMeta.Name, request.poll, request.stop);
      if (placed) {
        ip = std::move(*placed);
        place.Keep(job->ObjectMeta.Name, ip, EnderOf(*local_ip, port, job->ObjectMeta.Name));
      } else {
        log::Error("schedule job={} failed, {}", Echo(job->ObjectMeta.Name), placed.error().text());
        // Unplaced, it serves nobody and would hold its requests for good.
        EndSdkJob(*jobs, job->ObjectMeta.Name);
      }
    }
  } else {
    ip = decision->ip;
    log::Info("GetIp not run scheduler, use ip={} to run triton.", ip);
    if (claim->job && claim->ip == ip) {
      place.Keep(*claim->job, ip, EnderOf(*local_ip, port, *claim->job));
    } else {
      if (claim->job) {
        EnderOf(*local_ip, port, *claim->job)();
        job->ObjectMeta.Name = FreshName(job->ObjectMeta.Name);
      }
      job->Status.State = v1::kJobRunning;
      job->Status.ScheduleResult = {v1::ScheduleInfo{.TaskName = "noschedule", .IP = ip}};
      if (request.executor != nullptr) {
        SaveJobLater(*request.executor, *local_ip, port, *job, place);
      }
    }
  }

  if (ip.empty()) {
    return std::unexpected(fmt::format("schedule job={} failed, get scheduled ip is nil.",
                                       Echo(job->ObjectMeta.Name)));
  }
  std::string application = "test";
  if (request.application) {
    application = *request.application;
  } else {
    log::Info("GetIp api not input params \"application\", setting default=\"test\".");
  }
  if (auto stored = loadIpsForTritonClient(services, application, *local_ip, ip); !stored) {
    return ErrorOf(stored);
  }
  log::Info("triton client={} get remote ip={} success, local ip={}.", Echo(application), ip,
            *local_ip);
  return ip;
}

}  // namespace quellith::router::externalapi
