// One HTTP exchange on a connection of its own: the transport under the
// envelope client and the heartbeat client.
#pragma once

#include <chrono>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quellith::restful {

using Headers = std::map<std::string, std::string>;

struct Reply {
  int status = 0;
  std::string body;
};

// Sends `method` to `url` with the headers and, when given, the body, on a
// new connection that is closed afterwards. `timeout` bounds connecting,
// each send and each read. A non-empty `source_address` is the local IP the
// connection is made from (failing when it is not one of this machine's).
// No proxy is used and redirects are not followed.
//
// Any reply, whatever its status, is returned whole. When no reply arrives
// (bad URL, connection refused or reset, time-out) the call fails; the
// error text names the method and the URL without its query
// ("Get \"http://10.0.0.5:18080/path\": connection refused or unreachable").
std::expected<Reply, std::string> RoundTrip(std::string_view method, std::string_view url,
                                            const Headers& headers,
                                            const std::optional<std::string>& body,
                                            std::chrono::milliseconds timeout,
                                            std::string_view source_address = {});

}  // namespace quellith::restful
