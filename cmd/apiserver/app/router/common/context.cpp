#include "cmd/apiserver/app/router/common/context.h"

#include "pkg/api/v1/json.h"
#include "util/log/log.h"
#include "util/restful/envelope.h"

namespace quellith::router::common {
namespace {

void Write(httpserver::Response& response, const restful::HttpResponse& envelope) {
  response.Set(200, restful::EnvelopeJson(envelope), "application/json; charset=utf-8");
}

}  // namespace

void RequestContext::Ok(v1::RawJson data, std::string_view duration) {
  Write(response_, restful::OkEnvelope(std::move(data), duration));
}

void RequestContext::OkText(std::string_view text, std::string_view duration) {
  Ok(v1::RawJson{v1::ToJson(std::string(text))}, duration);
}

void RequestContext::Error(std::string_view message, std::string_view duration, int code) {
  Write(response_, restful::ErrorEnvelope(message, duration, code));
}

void RequestContext::AbortWithError(std::string_view message) {
  log::Error("{}", message);
  Error(message);
  aborted_ = true;
}

}  // namespace quellith::router::common
