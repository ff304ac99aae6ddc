#include "cmd/apiserver/app/router/roles/frame.h"

#include <fmt/format.h>

#include <chrono>

#include "util/common/duration.h"
#include "util/log/log.h"

namespace quellith::serverendsideapi {
int RoleReplyCode(const Error& error) {
  switch (error.kind()) {
    case ErrorKind::kInvalid:
      return -2;
    case ErrorKind::kTimeout:
    case ErrorKind::kNoAddress:
      return -3;
    case ErrorKind::kNoDevices:
      return -4;
    case ErrorKind::kDenied:
      return -6;
    default:
      return -5;
  }
}

void Serve(RequestContext& context, const std::function<std::string(std::string_view)>& wrap,
           std::string_view duration_line, Work work) {
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = context.deadline.value_or(router::common::Deadline::max());
  auto ran = router::common::RunningLongProcessWithTimeOut<std::string>(
      context.executor(), deadline, std::move(work));
  const std::string elapsed = util::DurationString(std::chrono::steady_clock::now() - start);
  if (ran) {
    context.OkText(*ran, elapsed);
  } else {
    context.Refuse(wrap(ran.error()), elapsed, RoleReplyCode(ran.error()));
  }
  context.identity().caller_log->Write(log::Level::kInfo,
                                       fmt::format(fmt::runtime(duration_line), elapsed));
}

}  // namespace quellith::serverendsideapi
