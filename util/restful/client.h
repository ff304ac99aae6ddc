// The client end of the exchanges between the programs: one GET or POST with
// JSON, the envelope checked, its "data" handed back.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/api/v1/json.h"
#include "pkg/api/v1/raw_json.h"
#include "util/restful/transport.h"
#include "util/result/result.h"

namespace quellith::restful {

// A request body: absent, or the bytes to send (a text as it is, or JSON).
using Body = std::optional<std::string>;

// The JSON form of a value as a body (map keys sorted).
template <class T>
Body JsonBody(const T& value) {
  return v1::ToJson(value);
}

// Every call's whole deadline, from its start to its reply's last byte.
inline constexpr std::chrono::seconds kCallTimeout{3};

// What a client's calls may set apart from every other call.
struct CallOptions {
  // Whole deadline in place of kCallTimeout, for a peer that answers only
  // after a person has.
  std::optional<std::chrono::milliseconds> deadline;
  // The local IP the calls leave from (RoundTrip); empty: the system's
  // choice.
  std::string source_address;
  // Which calls to a server on this machine first check the account that
  // holds it (RoundTrip).
  LocalServer local_server = LocalServer::kCheckWhenCredentialed;
  // When set, a server on another machine proves that it holds the
  // administrator password before a call sends it a credential, and the
  // connections are kept between calls (RoundTrip, peer_proof.h).
  std::shared_ptr<PeerProof> proof;
};

// Sends one POST and returns the reply body whatever its status. Fails only
// when no reply arrives in time (kCallTimeout, or the options' deadline) or
// the reply is larger than kMaxReplyBytes (see RoundTrip); the text never
// shows the URL's query.
Result<std::string> Post(std::string_view url, const Headers& headers, const Body& body,
                         const CallOptions& options = {});

// Reads an envelope: code 0 gives its "data" (empty when null or absent);
// another code fails with "get data from http failed, parse response error
// <message>." (one period, also when the message ends in one); bytes that
// are not an envelope fail with "get data from http failed, the reply of
// <url without query> is not a JSON envelope, <codec error>" when the URL
// is given, else with the codec's error alone.
Result<v1::RawJson> parseResponse(std::string_view bytes, std::string_view url = {});

// What the typed clients call; tests substitute their own.
class HttpInterface {
 public:
  virtual ~HttpInterface() = default;
  // GET with "Content-Type: application/json" and, when `token` is not
  // empty, "Authorization: Bearer <token>". Fails on no reply within
  // kCallTimeout, a reply body beyond `max_reply` bytes, a status other
  // than 200 ("http get request fail, resp.StatusCode=<n>") or a failure
  // envelope (parseResponse).
  virtual Result<v1::RawJson> Get(std::string_view url, std::string_view token,
                                  std::size_t max_reply) const = 0;
  // The same for a reply of one record or a short text (kMaxReplyBytes).
  Result<v1::RawJson> Get(std::string_view url, std::string_view token) const {
    return Get(url, token, kMaxReplyBytes);
  }
  // The same for a listing's reply (kMaxListingReplyBytes).
  Result<v1::RawJson> GetListing(std::string_view url, std::string_view token) const {
    return Get(url, token, kMaxListingReplyBytes);
  }
  // POST with the same headers and the body; any status is accepted and the
  // reply (at most kMaxReplyBytes) judged by its envelope alone; the reply's
  // data is not used.
  virtual Outcome Post(std::string_view url, std::string_view token, const Body& body) const = 0;
};

// The real client: a new connection per call (or, with the options' proof,
// a kept one), each call ended by kCallTimeout (or the options' deadline)
// from its start.
class HttpHandler final : public HttpInterface {
 public:
  HttpHandler() = default;
  // Every call leaves from this address of this machine (RoundTrip).
  explicit HttpHandler(std::string source_address)
      : options_{.source_address = std::move(source_address)} {}
  // As above (an empty address leaves from any), and sends `extra` on every
  // call as well (a marker of the caller's own).
  HttpHandler(std::string source_address, Headers extra)
      : options_{.source_address = std::move(source_address)}, extra_(std::move(extra)) {}
  // Every call leaves as the options say.
  explicit HttpHandler(CallOptions options) : options_(std::move(options)) {}
  // As the options say, with `extra` on every call.
  HttpHandler(CallOptions options, Headers extra)
      : options_(std::move(options)), extra_(std::move(extra)) {}

  using HttpInterface::Get;
  Result<v1::RawJson> Get(std::string_view url, std::string_view token,
                          std::size_t max_reply) const override;
  Outcome Post(std::string_view url, std::string_view token, const Body& body) const override;

 private:
  CallOptions options_;
  Headers extra_;
};

// The process's one stateless HttpHandler.
const HttpInterface& DefaultHttp();

// The process's one stateless HttpHandler for calls whose body carries a
// password or token: each is sent to a server on this machine only after
// the owner check (LocalServer::kCredentialInBody), as a call with such a
// header or query is.
const HttpInterface& CredentialBodyHttp();

}  // namespace quellith::restful
