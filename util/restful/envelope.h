// The reply envelope of every API route: HTTP status 200 and a JSON object
// with "code", "success", "message", "data" and "duration", all five always
// written, in that order.
#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "pkg/api/v1/fields.h"
#include "pkg/api/v1/json.h"
#include "pkg/api/v1/raw_json.h"
#include "util/result/result.h"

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

// How the API server's token checks begin their refusal of a bearer token
// (the routes' own check, and the token listing's); the envelope carries no
// other sign of it. A message that only quotes such a refusal further on
// (a member passing on the leader's answer) is no refusal of the caller's
// token.
inline constexpr std::string_view kTokenCheckRefusal = "Token interceptor: ";
inline constexpr std::string_view kTokenListingRefusal =
    "Access4User interceptor: validate token failed, ";

// The kind of a peer's failure message: kExists for a refusal of a record
// that exists already, kTokenRefused for a token check's refusal of the
// call's bearer token, else kFailed.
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

// EnvelopeJson cut where the data goes: `head` ends with the "data" key and
// its colon, `tail` starts with the comma before "duration"; head, the
// data's text ("null" when empty) and tail in a row are EnvelopeJson of the
// envelope. The envelope's own data is not read. So a large shared data
// text is sent as it is kept, never copied into the envelope.
struct EnvelopeCut {
  std::string head;
  std::string tail;
};
EnvelopeCut EnvelopeAroundData(HttpResponse envelope);

}  // namespace quellith::restful
