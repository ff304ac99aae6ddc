// Replies in the envelope of every API route, written into cpp-httplib's
// response: for test servers that stand in for a peer's API server. Part of
// quellith_restful_testing, which no program links.
#pragma once

#include <concepts>
#include <string>
#include <string_view>

#include "pkg/api/v1/json.h"
#include "util/restful/envelope.h"

namespace httplib {
struct Response;
}

namespace quellith::restful::testing {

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

}  // namespace quellith::restful::testing
