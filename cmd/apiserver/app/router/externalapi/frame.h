// The reply pattern of the external routes: the work runs under the
// request's deadline and its text or failure becomes the envelope, the
// failure wrapped in the route's prefix and logged.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "cmd/apiserver/app/router/common/context.h"
#include "cmd/apiserver/app/router/common/request_error.h"

namespace quellith::router::externalapi {

// What a route's work gives: the reply's text, or a failure that may be the
// request deadline.
using WorkResult = Result<std::string>;
// Turns a failure's cause into the reply's message.
using Wrap = std::function<std::string(std::string_view cause)>;

// The wrap that puts `text` before the cause.
Wrap Prefix(std::string_view text);

// A failure with its text.
std::unexpected<Error> Fail(std::string text);

// Answers the outcome: its text as data, or the wrapped failure (logged at
// error level) with `code`; both with the duration when one is given.
void Reply(common::RequestContext& context, const WorkResult& outcome, const Wrap& wrap,
           std::string_view duration = "", int code = -1);

// Runs `work` under the request's deadline (the default external deadline
// when the context has none) and answers its outcome. The work owns
// everything it reads: after the deadline it may run on alone.
void Frame(common::RequestContext& context, const Wrap& wrap, std::function<WorkResult()> work);

}  // namespace quellith::router::externalapi
