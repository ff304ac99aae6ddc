// The frame every role route runs in: the work under the request's deadline,
// the code travelling back with the work's result, the reply, the logs.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "cmd/apiserver/app/router/common/context.h"
#include "util/result/result.h"

namespace quellith::serverendsideapi {

using router::common::RequestContext;

// The work: the reply's data or the error, whose kind gives the reply's
// code. It runs on a thread of its own and must own what it reads.
using Work = std::function<Result<std::string>()>;

// The reply code of a failed role route: -2 for the caller's bad input,
// -3 when the deadline came first or no usable address was found, -4 for
// missing devices, -6 for a refused verification code, else -5.
int RoleReplyCode(const Error& error);

// Runs `work` under the context's deadline. Success answers the data as a
// text; failure answers wrap(error) with RoleReplyCode, logged at error
// level. The duration line (one "{}" for the elapsed time) is logged after
// the reply.
void Serve(RequestContext& context, const std::function<std::string(std::string_view)>& wrap,
           std::string_view duration_line, Work work);

}  // namespace quellith::serverendsideapi
