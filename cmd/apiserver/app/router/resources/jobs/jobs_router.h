// The job routes: list, create, update, update-status and delete go through
// the networking's leader (answered here on the leader, on a one-member
// networking or when the caller asks for the local copy); sync and clear act
// on this server only. A create or update is completed here before any
// forwarding: default requests and the label of the server that took it.
//
// Every failure is logged and answered with the failure envelope, its text
// prefixed by the route ("Create jobs resources failed, error %s", ...).
#pragma once

#include "cmd/apiserver/app/router/route_handlers.h"

namespace quellith::router::jobs {

class JobsRouterHandler final : public JobsRouterInterface {
 public:
  void ClearJobsTableHandler(RequestContext& context) const override;
  void CreateJobHandler(RequestContext& context) const override;
  void DeleteJobHandler(RequestContext& context) const override;
  void GetJobsHandler(RequestContext& context) const override;
  void SyncJobHanler(RequestContext& context) const override;
  void UpdateJobHandler(RequestContext& context) const override;
  void UpdateJobStatusHandler(RequestContext& context) const override;
};

}  // namespace quellith::router::jobs
