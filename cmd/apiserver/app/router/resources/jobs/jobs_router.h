// The job routes: list, create, update, update-status and delete go through
// the networking's leader (answered here on the leader, on a one-member
// networking or when the caller asks for the local copy); sync and clear act
// on this server only. A create or update is completed here before any
// forwarding: default requests and the label of the server that took it.
// A sync with the query "write-back=<version>" is a step of a placement,
// written only onto the row it was read from while that row is still
// pending at that resource version ("none": it had none; see
// JobsAPIInterface::WriteBack).
//
// Every failure is logged and answered with the failure envelope, its text
// prefixed by the route ("Create jobs resources failed, error %s", ...).
#pragma once

#include "cmd/apiserver/app/router/common/context.h"

namespace quellith::router::jobs {

// The most live "Pending" jobs one user may hold: a create beyond it is
// refused ("user=%s holds %d pending jobs, ..."). The leader stamps each
// job's row with the account it admitted (its creator, which the bound
// counts by exactly; one user's loop of creates could otherwise fill the
// table faster than any placement empties it); the label LabelJobUserName
// shows the same name.
inline constexpr int kMaxPendingJobsPerUser = 1000;

// The sync query key that marks a scheduler's write-back.
inline constexpr std::string_view kWriteBackKey = "write-back";

using common::RequestContext;

void ClearJobsTableHandler(RequestContext& context);
void CreateJobHandler(RequestContext& context);
void DeleteJobHandler(RequestContext& context);
void GetJobsHandler(RequestContext& context);
void SyncJobHanler(RequestContext& context);
void UpdateJobHandler(RequestContext& context);
void UpdateJobStatusHandler(RequestContext& context);

}  // namespace quellith::router::jobs
