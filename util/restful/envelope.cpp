#include "util/restful/envelope.h"

#include "pkg/api/v1/json_codec.h"

QL_JSON_INSTANTIATE(quellith::restful::HttpResponse);

namespace quellith::restful {

ErrorKind PeerErrorKind(std::string_view message) {
  if (message.ends_with(kExistsRefusalEnd)) return ErrorKind::kExists;
  if (message.starts_with(kTokenCheckRefusal) || message.starts_with(kTokenListingRefusal))
    return ErrorKind::kTokenRefused;
  return ErrorKind::kFailed;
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

std::string EnvelopeJson(const HttpResponse& envelope) {
  // The data is most of a large reply: room for it up front, so that the
  // text is written once instead of being grown (and copied) again.
  std::string out;
  out.reserve(envelope.Data.text.size() + envelope.Message.size() + envelope.Duration.size() + 128);
  v1::json_codec::Write(out, envelope);
  return out;
}

EnvelopeCut EnvelopeAroundData(HttpResponse envelope) {
  envelope.Data = {};
  const std::string whole = EnvelopeJson(envelope);
  // Inside the message's or the duration's JSON string every quote is
  // escaped, so these bytes occur once: between the message and the
  // duration.
  constexpr std::string_view kKey = R"(,"data":)";
  constexpr std::string_view kAbsent = "null";
  const size_t at = whole.find(std::string(kKey) + std::string(kAbsent) + R"(,"duration":)");
  if (at == std::string::npos) return {.head = whole, .tail = {}};  // not reached: fields are fixed
  const size_t data = at + kKey.size();
  return {.head = whole.substr(0, data), .tail = whole.substr(data + kAbsent.size())};
}

}  // namespace quellith::restful
