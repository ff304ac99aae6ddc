#include "cmd/apiserver/app/router/common/context.h"

#include "pkg/api/v1/json.h"
#include "util/log/log.h"
#include "util/nowait/nowait.h"
#include "util/restful/envelope.h"

namespace quellith::router::common {
namespace {

constexpr std::string_view kJsonType = "application/json; charset=utf-8";

void Write(httpserver::Response& response, const restful::HttpResponse& envelope) {
  response.Set(200, restful::EnvelopeJson(envelope), std::string(kJsonType));
}

}  // namespace

void RequestContext::Ok(ReplyData data, std::string_view duration) {
  if (!data.shared) {
    Write(response_, restful::OkEnvelope(std::move(data), duration));
    return;
  }
  // The shared text is sent as it is kept, the envelope written around it:
  // copying it into each reply would cost every request of a large listing
  // its whole size again.
  auto cut = restful::EnvelopeAroundData(restful::OkEnvelope({}, duration));
  const bool absent = data.shared->empty();  // written as null, as an empty text is
  response_.SetPieces(200, std::move(cut.head),
                      {absent ? std::make_shared<const std::string>("null") : std::move(data.shared),
                       std::make_shared<const std::string>(std::move(cut.tail))},
                      std::string(kJsonType));
}

void RequestContext::OkText(std::string_view text, std::string_view duration) {
  Ok(v1::RawJson{v1::ToJson(std::string(text))}, duration);
}

void RequestContext::Error(std::string_view message, std::string_view duration, int code) {
  Write(response_, restful::ErrorEnvelope(message, duration, code));
}

void RequestContext::Refuse(std::string_view message, std::string_view duration, int code) {
  // Else the try is dropped and done again.
  if (!nowait::Deferred()) identity_.caller_log->Write(log::Level::kError, message);
  Error(message, duration, code);
}

void RequestContext::AbortWithError(std::string_view message) {
  Refuse(message);
  aborted_ = true;
}

}  // namespace quellith::router::common
