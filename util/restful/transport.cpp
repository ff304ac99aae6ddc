#include "util/restful/transport.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <httplib.h>

#include <cctype>
#include <exception>

#include "util/restful/url.h"

namespace quellith::restful {
namespace {

// "GET" -> "Get", as error texts name the method.
std::string MethodTitle(std::string_view method) {
  std::string out(method);
  for (size_t i = 0; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    out[i] = static_cast<char>(i == 0 ? std::toupper(c) : std::tolower(c));
  }
  return out;
}

std::string Describe(httplib::Error error) {
  switch (error) {
    case httplib::Error::Connection:
      return "connection refused or unreachable";
    case httplib::Error::ConnectionTimeout:
      return "connection timed out";
    case httplib::Error::Read:
      return "no reply: connection closed or read timed out";
    case httplib::Error::BindIPAddress:
      return "local address could not be bound";
    case httplib::Error::Write:
      return "request could not be sent";
    case httplib::Error::SSLConnection:
      return "TLS connection failed";
    case httplib::Error::SSLServerVerification:
      return "TLS server certificate not accepted";
    default:
      return "request failed (" + httplib::to_string(error) + ")";
  }
}

bool IsIpAddress(std::string_view text) {
  const std::string address(text);
  in6_addr buffer{};
  return inet_pton(AF_INET, address.c_str(), &buffer) == 1 ||
         inet_pton(AF_INET6, address.c_str(), &buffer) == 1;
}

}  // namespace

std::expected<Reply, std::string> RoundTrip(std::string_view method, std::string_view url,
                                            const Headers& headers,
                                            const std::optional<std::string>& body,
                                            std::chrono::milliseconds timeout,
                                            std::string_view source_address) {
  const std::string title = MethodTitle(method);
  auto parsed = ParseUrl(url);
  if (!parsed) return std::unexpected(fmt::format("{} {}", title, parsed.error()));
  const Url& target = *parsed;
  auto fail = [&](std::string_view why) {
    return std::unexpected(fmt::format("{} \"{}\": {}", title, target.Redacted(), why));
  };
  if (target.scheme != "http" && target.scheme != "https") {
    return fail("unsupported protocol scheme \"" + target.scheme + "\"");
  }
  try {
    httplib::Client client(target.scheme + "://" + target.Authority());
    if (!client.is_valid()) return fail("client could not be set up");
    client.set_connection_timeout(timeout);
    client.set_read_timeout(timeout);
    client.set_write_timeout(timeout);
    // Only an IP is bound: the library would also take an interface's name.
    if (!source_address.empty()) {
      if (!IsIpAddress(source_address)) {
        return fail(fmt::format("local address \"{}\" is not an IP address", source_address));
      }
      client.set_interface(std::string(source_address));
    }
    client.set_keep_alive(false);
    client.set_follow_location(false);
    // Our URLs are already percent-encoded; a second pass would turn the
    // "+" of an encoded blank into "%2B" and change the value.
    client.set_url_encode(false);

    httplib::Request request;
    request.method = std::string(method);
    request.path = target.path.empty() ? "/" : target.path;
    if (!target.query.empty()) request.path += "?" + target.query;
    // httplib would write an IPv6 host without brackets.
    request.headers.emplace("Host", target.Authority());
    for (const auto& [key, value] : headers) request.headers.emplace(key, value);
    if (body) request.body = *body;

    httplib::Result result = client.send(request);
    if (!result) return fail(Describe(result.error()));
    return Reply{result->status, result->body};
  } catch (const std::exception& e) {
    return fail(e.what());
  } catch (...) {
    return fail("unknown failure");
  }
}

}  // namespace quellith::restful
