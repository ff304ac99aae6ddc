#include "cmd/apiserver/app/router/externalapi/frame.h"

#include <chrono>
#include <utility>

#include "cmd/apiserver/app/router/common/long_process.h"
#include "cmd/apiserver/app/router/interceptor/interceptor.h"
#include "util/log/log.h"

namespace quellith::router::externalapi {

Wrap Prefix(std::string_view text) {
  return [text = std::string(text)](std::string_view cause) { return text + std::string(cause); };
}

std::unexpected<Error> Fail(std::string text) {
  return std::unexpected(Error(std::move(text)));
}

void Reply(common::RequestContext& context, const WorkResult& outcome, const Wrap& wrap,
           std::string_view duration, int code) {
  if (!outcome) {
    context.Refuse(wrap(outcome.error().text()), duration, code);
    return;
  }
  context.OkText(*outcome, duration);
}

void Frame(common::RequestContext& context, const Wrap& wrap, std::function<WorkResult()> work) {
  const common::Deadline deadline =
      context.deadline.value_or(std::chrono::steady_clock::now() + interceptor::kDefaultTimeout);
  Reply(context,
        common::RunningLongProcessWithTimeOut<std::string>(context.executor(), deadline,
                                                           std::move(work)),
        wrap);
}

}  // namespace quellith::router::externalapi
