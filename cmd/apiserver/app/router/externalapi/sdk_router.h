// The handlers of the SDK's routes ("external/sdk"): where an inference
// client should run (get-ip), whether this node's services are open,
// whether an application's two recorded nodes share a networking, and
// deletion of the recorded pairs.
//
// The routes are open: the SDK sends no token, and they act only on this
// node's own records. get-ip fails with code -3 on the request deadline and
// -5 otherwise, with the elapsed time as the reply's duration; the other
// routes fail with code -1 and their prefix.
#pragma once

#include <memory>

#include "cmd/apiserver/app/router/common/context.h"
#include "cmd/apiserver/app/router/externalapi/sdk_get_ip.h"
#include "pkg/externalapiserver/server-manager/systemd.h"

namespace quellith::router::externalapi {

using common::RequestContext;

// What start-up hands to the handlers; the node env file and the API port
// come from the engine's identity unless set here.
struct SdkSettings {
  // systemctl and sudo of the configuration's platform block.
  servermanager::SystemdCommands systemd;
  // This node's API port, where get-ip's job calls go; 0: the engine's.
  int api_port = 0;
  // How get-ip polls its job's placement; tests shorten the waits.
  PollSettings poll;
  // The services; nullptr: NewSdkServices().
  std::shared_ptr<const SdkServices> services;
  // What get-ip's jobs may hold: per asking address, in all, and for how
  // long after their client last asked.
  SdkJobLimits job_limits;
};

class SdkRouterHandler final {
 public:
  explicit SdkRouterHandler(SdkSettings settings = {});

  // Deletes for good the records of each value of application; the keys
  // "sync" and "force-delete" select nothing, any other key is refused.
  void DeleteTritonNodeHandler(RequestContext& context) const;
  void GetIPHandler(RequestContext& context) const;
  // "open" or "closed" from the daemons' unit states.
  void GetNetworkingStatusHandler(RequestContext& context) const;
  void JudgeInSameNetwork4TritonHandler(RequestContext& context) const;

 private:
  SdkSettings settings_;
  // The jobs get-ip made, shared with the work that outlives a request.
  std::shared_ptr<SdkJobs> jobs_;
};

}  // namespace quellith::router::externalapi
