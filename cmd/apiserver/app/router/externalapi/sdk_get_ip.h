// The SDK's question "on which node should my inference client run?": the
// decision over the member table and the last recorded inference-server
// node, the small job placed through the scheduler when no node is known,
// the polling for its placement and the record of the answer.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "cmd/apiserver/app/router/common/request_error.h"
#include "cmd/apiserver/app/router/externalapi/sdk_jobs.h"
#include "pkg/api/v1/raw_json.h"
#include "pkg/api/v1/types.h"
#include "pkg/clientset/resource_client.h"
#include "util/result/result.h"

namespace quellith::executor {
class Executor;
}
namespace quellith::networkingapi {
class NetworkingAPIInterface;
}
namespace quellith::triton {
class TritonNodeAPIInterface;
}

namespace quellith::router::externalapi {

// The services the SDK routes read and write. Shared by the handler and
// every worker it starts, so that work running on after its reply never
// reaches an object the server has already let go.
struct SdkServices {
  std::shared_ptr<const networkingapi::NetworkingAPIInterface> networking;
  std::shared_ptr<const triton::TritonNodeAPIInterface> triton;
};

// The production services over this node's tables.
std::shared_ptr<const SdkServices> NewSdkServices();

// How the job's placement is polled.
struct PollSettings {
  unsigned attempts = 50;
  // No single wait between two polls is longer (the waits double from a
  // zero base with a random jitter below 100 ms).
  std::chrono::nanoseconds longest_wait = std::chrono::seconds(2);
};

// One get-ip request, owned by its worker.
struct GetIpRequest {
  // The query values as they arrived; nullopt when the key is absent.
  std::optional<std::string> application;
  std::optional<std::string> action;
  // This node's env file (NODE_IP) and API port.
  std::string env_file;
  int api_port = 0;
  PollSettings poll;
  // The executor the request's work runs on; the job saved without a
  // placement is written on it too, after the answer.
  executor::Executor* executor = nullptr;
  // Requested at the server's shutdown: the polling ends at once.
  std::stop_token stop;
  // Who asks, and the ledger of the jobs such calls hold; without a ledger
  // nothing bounds or ends the jobs (tools and tests of the decision alone).
  SdkClient client;
  std::shared_ptr<SdkJobs> ledger;
};

// The label key of an SDK job's creation time.
const std::string& SdkCreatedTimeLabel();

// The SDK job of (application, action): kind "Job", name "<application>.
// <action>" (or "job-<Unix ms>" when both are empty), the creation-time
// label in the node's local time (RFC 3339), requests cpu 100m and memory
// 200Mi, no status. Fails with "make job resource failed, parse cpu string
// to quantity failed, %s" (or "parse mem ...").
Result<v1::Job> makeJobResources(const std::string& application, const std::string& action);

// The whole get-ip decision; the node IP the inference client should use.
// Every answer that names another node is recorded for the application.
// An answer that names another node is served by a job of the client's
// (request.ledger): its job from an earlier call while that still serves
// (its node is still a ready server, or still the one decided), else a new
// one, the old one ended; a job whose placement fails is ended at once.
// The administrator token is fetched only when a job is made or polled.
// Failures carry the step's text (see the route's description), the
// ledger's refusal, or the unwrapped error of the env file, the networking
// service, the jobs create route and the table writes.
Result<std::string> execGetIpForSDK(const GetIpRequest& request, const SdkServices& services);

// The placement of job `name` read from one reply of the jobs listing:
// `data` is the reply's data, the listing's rows as one JSON text. The IP
// of the first host of the first row's schedule result; RetryAgain while
// there is no data, no row or no schedule result yet; "error <reason>" for
// a row with a reason; a text naming the job for data that is not a JSON
// text; the codec's error (wrapped) for rows or a schedule result that do
// not read; "schedule result is nil." for an empty one.
Result<std::string> ReadPlacement(const v1::RawJson& data,
                                                               const std::string& name);

// Polls the jobs listing of `jobs` (aimed at this node with its
// administrator token) for the placement of job `name`: its host's IP.
// Only "not yet placed" leads to another poll; a reason on the job ("error
// <reason>"), an unreadable listing or schedule result, an empty schedule
// result ("schedule result is nil.") end the polling at once. After the
// last attempt the last error is returned. A stop requested through `stop`
// ends the polling at once with "the server is stopping, the polling of
// job=<name> ended.".
Result<std::string> retryGetIPAfterScheduled(
    const clientset::ResourceClient& jobs, const std::string& name, const PollSettings& poll,
    std::stop_token stop = {});

}  // namespace quellith::router::externalapi
