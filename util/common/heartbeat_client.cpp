#include "util/common/heartbeat_client.h"

#include <fmt/format.h>

#include "util/log/log.h"
#include "util/restful/transport.h"

namespace quellith::util {

Result<HeartbeatMessage> Get(std::string_view url) {
  auto reply = restful::RoundTrip("GET", url, {}, std::nullopt,
                                  {.deadline = kHeartbeatTimeout, .max_body = kMaxHeartbeatBytes});
  if (!reply) return ErrorOf(reply);
  if (reply->status != 200) {
    return std::unexpected(fmt::format("wrong status code: {}", reply->status));
  }
  auto message = ParseHeartbeat(reply->body);
  if (!message) log::Error("Error occurred unmarshalling the response: {}", message.error());
  return message;
}

}  // namespace quellith::util
