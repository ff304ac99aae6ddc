#include "util/restful/client.h"

#include <fmt/format.h>

#include <exception>

#include "util/log/log.h"
#include "util/restful/envelope.h"
#include "util/restful/url.h"
#include "util/result/echo.h"

namespace quellith::restful {
namespace {

Headers CallHeaders(std::string_view token, const Headers& extra) {
  Headers headers = extra;
  headers["Content-Type"] = "application/json";
  if (!token.empty()) headers["Authorization"] = fmt::format("Bearer {}", token);
  return headers;
}

// One GET; a reply other than 200 fails.
Result<std::string> get(std::string_view url, const Headers& headers, std::size_t max_reply,
                        const CallOptions& options) {
  auto reply = RoundTrip("GET", url, headers, std::nullopt,
                         {options.deadline.value_or(kCallTimeout), max_reply},
                         options.source_address, options.local_server, options.proof.get());
  if (!reply) return ErrorOf(reply);
  if (reply->status != 200) {
    return std::unexpected(fmt::format("http get request fail, resp.StatusCode={}", reply->status));
  }
  return std::move(reply->body);
}

}  // namespace

Result<std::string> Post(std::string_view url, const Headers& headers, const Body& body,
                         const CallOptions& options) {
  auto reply = RoundTrip("POST", url, headers, body,
                         {options.deadline.value_or(kCallTimeout), kMaxReplyBytes},
                         options.source_address, options.local_server, options.proof.get());
  if (!reply) return ErrorOf(reply);
  return std::move(reply->body);
}

Result<v1::RawJson> parseResponse(std::string_view bytes, std::string_view url) {
  auto envelope = v1::FromJson<HttpResponse>(bytes);
  if (!envelope) {
    if (url.empty()) return ErrorOf(envelope);
    // A port that answers with something else (a web page, another
    // program): say whose reply it was rather than only what the parser met.
    return std::unexpected(
        fmt::format("get data from http failed, the reply of {} is not a JSON "
                    "envelope, {}",
                    RedactUrl(url), Echo(envelope.error())));
  }
  if (envelope->Code != 0) {
    // The peer's message often ends a sentence already.
    const std::string_view end = envelope->Message.ends_with('.') ? "" : ".";
    return Failure(PeerErrorKind(envelope->Message),
                   fmt::format("get data from http failed, parse response error {}{}",
                               envelope->Message, end));
  }
  return std::move(envelope->Data);
}

Result<v1::RawJson> HttpHandler::Get(std::string_view url, std::string_view token,
                                     std::size_t max_reply) const {
  try {
    auto bytes = get(url, CallHeaders(token, extra_), max_reply, options_);
    if (!bytes) return ErrorOf(bytes);
    return parseResponse(*bytes, url);
  } catch (const std::exception& e) {
    log::Info("Error Get run recover handle...e={}", e.what());
    return std::unexpected(fmt::format("get http handle recover from panic, {}", e.what()));
  }
}

Outcome HttpHandler::Post(std::string_view url, std::string_view token, const Body& body) const {
  try {
    auto bytes = restful::Post(url, CallHeaders(token, extra_), body, options_);
    if (!bytes) return ErrorOf(bytes);
    auto data = parseResponse(*bytes, url);
    if (!data) return ErrorOf(data);
    return {};
  } catch (const std::exception& e) {
    log::Info("Error Post run recover handle...e={}", e.what());
    return std::unexpected(fmt::format("post http handle recover from panic, {}", e.what()));
  }
}

const HttpInterface& DefaultHttp() {
  static const HttpHandler handler;
  return handler;
}

const HttpInterface& CredentialBodyHttp() {
  static const HttpHandler handler(CallOptions{.local_server = LocalServer::kCredentialInBody});
  return handler;
}

}  // namespace quellith::restful
