#include "util/restful/listen_address.h"

#include <fmt/format.h>

#include <charconv>

namespace quellith::restful {

Result<std::pair<std::string, int>> SplitListenAddress(std::string_view address) {
  auto invalid = [&] {
    return std::unexpected(fmt::format("invalid listen address \"{}\"", address));
  };
  const size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return invalid();
  std::string host(address.substr(0, colon));
  std::string_view port_text = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    return invalid();
  }
  if (host.empty()) host = "0.0.0.0";
  int port = -1;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size() ||
      port < 0 || port > 65535) {
    return invalid();
  }
  return std::pair{host, port};
}

}  // namespace quellith::restful
