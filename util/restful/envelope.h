// The reply envelope of every API route: HTTP status 200 and a JSON object
// with "code", "success", "message", "data" and "duration", all five always
// written, in that order.
#pragma once

#include <concepts>
#include <string>
#include <string_view>
#include <tuple>

#include "pkg/api/v1/fields.h"
#include "pkg/api/v1/json.h"
#include "pkg/api/v1/raw_json.h"
#include "util/result/result.h"

namespace httplib {
struct Response;
}

namespace quellith::restful {

struct HttpResponse {
  using Self = HttpResponse;
  int Code = 0;  // 0 on success, non-zero (by default -1) on failure
  bool Success = false;
  std::string Message;   // "" on success, the error text on failure
  v1::RawJson Data;      // any JSON value; null when empty
  std::string Duration;  // the handler's elapsed time when it passes one, else ""
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(Code, "code").Always(), QL_FIELD(Success, "success").Always(),
                      QL_FIELD(Message, "message").Always(), QL_FIELD(Data, "data").Always(),
                      QL_FIELD(Duration, "duration").Always()};
  }
  friend bool operator==(const HttpResponse&, const HttpResponse&) = default;
};

// How every route words the refusal of a record that exists already; the
// envelope carries no other sign of it.
inline constexpr std::string_view kExistsRefusalEnd = "already exist, not need to create again.";

// The kind of a peer's failure message: kExists for a refusal of a record
// that exists already, else kFailed.
ErrorKind PeerErrorKind(std::string_view message);

// The code of a failure envelope when the handler gives none.
inline constexpr int kErrorCode = -1;

// {code 0, success true, message "", data, duration}.
HttpResponse OkEnvelope(v1::RawJson data, std::string_view duration = "");
// {code, success false, message, data null, duration}; a code of 0 becomes -1.
HttpResponse ErrorEnvelope(std::string_view message, std::string_view duration = "",
                           int code = kErrorCode);

// The compact JSON of an envelope, without a trailing line feed.
std::string EnvelopeJson(const HttpResponse& envelope);

// Writes status 200, the content type "application/json; charset=utf-8" and
// the envelope. Never fails.
void WriteEnvelope(httplib::Response& response, const HttpResponse& envelope);

// Answers a route with success and `data` (already JSON text).
void ResponseOk(httplib::Response& response, v1::RawJson data, std::string_view duration = "");

// Answers a route with success and the JSON of `value` (a record, list, map
// or text).
template <class T>
requires(!std::same_as<T, v1::RawJson>) void ResponseOk(httplib::Response& response, const T& value,
                                                        std::string_view duration = "") {
  if constexpr (std::convertible_to<const T&, std::string_view>) {
    ResponseOk(response, v1::RawJson{v1::ToJson(std::string(std::string_view(value)))}, duration);
  } else {
    ResponseOk(response, v1::RawJson{v1::ToJson(value)}, duration);
  }
}

// Answers a route with failure: the error text in "message", data null; a
// non-zero `code` replaces -1.
void ResponseError(httplib::Response& response, std::string_view error,
                   std::string_view duration = "", int code = kErrorCode);

}  // namespace quellith::restful
