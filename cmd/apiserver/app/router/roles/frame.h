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

inline constexpr int kCodeTimeout = -3;
inline constexpr int kCodeOther = -5;

// The work: the reply's data or the error, setting `code` when the error
// calls for one. It runs on a thread of its own and must own what it reads.
using Work = std::function<Result<std::string>(int& code)>;

// Runs `work` under the context's deadline. Success answers the data as a
// text; failure answers wrap(error) with -3 when the deadline came first,
// else the work's code when not 0, else -5, logged at error level. The
// duration line (one "{}" for the elapsed time) is logged after the reply.
void Serve(router::common::RequestContext& context,
           const std::function<std::string(std::string_view)>& wrap, std::string_view duration_line,
           Work work);

}  // namespace quellith::serverendsideapi
