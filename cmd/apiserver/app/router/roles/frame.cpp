#include "cmd/apiserver/app/router/roles/frame.h"

#include <fmt/format.h>

#include <chrono>

#include "util/common/duration.h"
#include "util/log/log.h"

namespace quellith::serverendsideapi {
namespace {

struct Outcome {
  Result<std::string> result;
  int code = 0;
};

}  // namespace

void Serve(router::common::RequestContext& context,
           const std::function<std::string(std::string_view)>& wrap, std::string_view duration_line,
           Work work) {
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = context.deadline.value_or(router::common::Deadline::max());
  auto ran = router::common::RunningLongProcessWithTimeOut<Outcome>(
      context.executor(), deadline,
      [work = std::move(work)]() -> std::expected<Outcome, router::common::RequestError> {
        Outcome outcome;
        outcome.result = work(outcome.code);
        return outcome;
      });
  const std::string elapsed = util::DurationString(std::chrono::steady_clock::now() - start);
  if (ran && ran->result) {
    context.OkText(*ran->result, elapsed);
  } else {
    int code = kCodeOther;
    std::string cause;
    if (!ran) {
      cause = ran.error().text();
      if (ran.error().IsRequestTimeOut()) code = kCodeTimeout;
    } else {
      cause = ran->result.error();
      if (ran->code != 0) code = ran->code;
    }
    const std::string message = wrap(cause);
    log::Error("{}", message);
    context.Error(message, elapsed, code);
  }
  log::Info("{}", fmt::format(fmt::runtime(duration_line), elapsed));
}

}  // namespace quellith::serverendsideapi
