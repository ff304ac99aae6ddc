#include "cmd/apiserver/app/router/externalapi/sdk_router.h"

#include <fmt/format.h>

#include <chrono>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "cmd/apiserver/app/router/common/conditions.h"
#include "cmd/apiserver/app/router/common/long_process.h"
#include "cmd/apiserver/app/router/externalapi/frame.h"
#include "cmd/apiserver/app/router/interceptor/interceptor.h"
#include "pkg/apiserver/handler/triton/service.h"
#include "pkg/externalapiserver/local-node-ip/local_caller.h"
#include "pkg/database/networking_nodes/networking_nodes.h"
#include "util/common/duration.h"
#include "util/log/log.h"
#include "util/restful/url.h"
#include "util/result/echo.h"
#include "util/result/result.h"

namespace quellith::router::externalapi {
namespace {

constexpr std::string_view kSameNetwork = "Two nodes are in the same network";
constexpr std::string_view kNotSameNetwork = "Two nodes are not in the same network";

// The answer of the judge route for the application's recorded pair.
WorkResult judgeTritonNodesWithSomeNetworking(const SdkServices& services,
                                              const std::optional<std::string>& application) {
  if (!application) return Fail("please input triton client params application name.");
  auto listing =
      services.triton->Get({{"sync", std::string("true")}, {"application", *application}});
  if (!listing) return Fail(std::move(listing.error()));
  const auto* rows = std::get_if<std::vector<database::DBTritonNode>>(&*listing);
  if (rows == nullptr) return Fail("assert triton nodes type error.");
  if (rows->empty()) return Fail("not found triton nodes from db.");
  const database::DBTritonNode& node = rows->front();
  if (!node.LocalIp || !node.RemoteIp) return Fail("triton client local-ip or remote-ip is nil.");
  std::string_view answer = kSameNetwork;
  if (*node.LocalIp != *node.RemoteIp) {
    auto members = services.networking->GetNodes({{"ip", *node.RemoteIp}});
    if (!members) {
      return Fail(fmt::format("get networking nodes from db failed, {}", members.error()));
    }
    if (members->empty()) answer = kNotSameNetwork;
  }
  log::Info("Infer Judge: triton client={} localIp={} and remoteIp={} {}.", Echo(*application),
            Echo(*node.LocalIp), Echo(*node.RemoteIp), answer);
  return std::string(answer);
}

// The applications whose records go; the other accepted keys select none.
Result<std::vector<std::string>> parseDeleteParams(const restful::QueryValues& query,
                                                   std::string_view body) {
  auto conditions = common::ConvertConditionsParams(query, body);
  if (!conditions) {
    return std::unexpected(
        fmt::format("parse params failed, get conditions params failed, {}", conditions.error()));
  }
  std::vector<std::string> applications;
  for (const auto& [key, values] : *conditions) {
    if (key == "application") {
      applications = values;
    } else if (key != "sync" && key != "force-delete") {
      return std::unexpected(
          fmt::format("parse params failed, {}", common::UnsupportedParam(key, values)));
    }
  }
  return applications;
}

Outcome deleteTritonNodes(const SdkServices& services,
                          const std::vector<std::string>& applications) {
  for (const auto& application : applications) {
    auto deleted = services.triton->Delete(true, {{"application", application}});
    if (!deleted) {
      return std::unexpected(fmt::format("delete triton from db failed, {}", deleted.error()));
    }
  }
  return {};
}

}  // namespace

SdkRouterHandler::SdkRouterHandler(SdkSettings settings)
    : settings_(std::move(settings)), jobs_(std::make_shared<SdkJobs>(settings_.job_limits)) {
  if (!settings_.services) settings_.services = NewSdkServices();
}

void SdkRouterHandler::GetIPHandler(RequestContext& context) const {
  const auto start = std::chrono::steady_clock::now();
  const common::Deadline deadline = context.deadline.value_or(start + interceptor::kDefaultTimeout);
  const auto& request = context.request();
  GetIpRequest get{
      .application = request.Query("application"),
      .action = request.Query("action"),
      .env_file = context.identity().env_file,
      .api_port = settings_.api_port > 0 ? settings_.api_port : context.identity().api_port,
      .poll = settings_.poll,
      .executor = &context.executor(),
      .client = {.address = localnodeip::CanonicalAddress(request.peer_ip).value_or(request.peer_ip),
                 .application = request.Query("application").value_or(""),
                 .action = request.Query("action").value_or("")},
      .ledger = jobs_};
  const std::string application = get.application.value_or("");
  // The worker holds its own share of the services: it may run on after
  // the deadline's reply.
  auto outcome = common::RunningLongProcessWithTimeOut<std::string>(
      context.executor(), deadline,
      [get = std::move(get), systemd = settings_.systemd,
       services = settings_.services](std::stop_token stop) mutable -> WorkResult {
        get.stop = std::move(stop);
        auto closed = servermanager::IsCloseServices(systemd);
        if (!closed) {
          return Fail(
              fmt::format("local systemctl services running failed, error {}", closed.error()));
        }
        if (*closed) return Fail("Duzed-Quellith services been closed.");
        auto ip = execGetIpForSDK(get, *services);
        if (!ip) return Fail(fmt::format("create job by apiserver failed, error {}", ip.error()));
        return *ip;
      });
  const std::string duration = util::DurationString(std::chrono::steady_clock::now() - start);
  const int code = !outcome && outcome.error().Is(ErrorKind::kTimeout) ? -3 : -5;
  Reply(context, outcome, Prefix("Get IP failed, "), duration, code);
  context.identity().caller_log->Write(
      log::Level::kInfo, fmt::format("Triton application={} call GetIp duration time={}.",
                                     Echo(application), duration));
}

void SdkRouterHandler::GetNetworkingStatusHandler(RequestContext& context) const {
  Frame(context, Prefix("Get networking status failed, error "),
        [systemd = settings_.systemd]() -> WorkResult {
          auto closed = servermanager::IsCloseServices(systemd);
          if (!closed) return Fail(std::move(closed.error()));
          const std::string status = *closed ? "closed" : "open";
          log::Info("Local Duzed quellith services is {}.", status);
          return status;
        });
}

void SdkRouterHandler::JudgeInSameNetwork4TritonHandler(RequestContext& context) const {
  Frame(context, Prefix("Judge triton nodes whether some networking failed, "),
        [application = context.request().Query("application"), services = settings_.services]()
            -> WorkResult { return judgeTritonNodesWithSomeNetworking(*services, application); });
}

void SdkRouterHandler::DeleteTritonNodeHandler(RequestContext& context) const {
  Frame(context, Prefix("Delete triton nodes failed, error "),
        [query = context.request().query, body = context.request().body,
         services = settings_.services]() -> WorkResult {
          auto applications = parseDeleteParams(query, body);
          if (!applications) return Fail(std::move(applications.error()));
          if (auto deleted = deleteTritonNodes(*services, *applications); !deleted) {
            return Fail(std::move(deleted.error()));
          }
          return std::string("Delete triton nodes success.");
        });
}

}  // namespace quellith::router::externalapi
