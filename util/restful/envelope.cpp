#include "util/restful/envelope.h"

#include "pkg/api/v1/json_codec.h"

QL_JSON_INSTANTIATE(quellith::restful::HttpResponse);

namespace quellith::restful {

ErrorKind PeerErrorKind(std::string_view message) {
  return message.ends_with(kExistsRefusalEnd) ? ErrorKind::kExists : ErrorKind::kFailed;
}

HttpResponse OkEnvelope(v1::RawJson data, std::string_view duration) {
  return HttpResponse{.Code = 0,
                      .Success = true,
                      .Message = "",
                      .Data = std::move(data),
                      .Duration = std::string(duration)};
}

HttpResponse ErrorEnvelope(std::string_view message, std::string_view duration, int code) {
  return HttpResponse{.Code = code == 0 ? kErrorCode : code,
                      .Success = false,
                      .Message = std::string(message),
                      .Data = {},
                      .Duration = std::string(duration)};
}

std::string EnvelopeJson(const HttpResponse& envelope) { return v1::ToJson(envelope); }

}  // namespace quellith::restful
