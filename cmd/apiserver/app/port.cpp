#include "cmd/apiserver/app/port.h"

#include <fmt/format.h>

#include "pkg/api/v1/port.h"

namespace quellith::apiserver_app {

Result<int> ChooseApiPort(int config_port, int flag_port) {
  if (auto set = v1::SetAPIServerPort(config_port != 0 ? config_port : flag_port); !set) {
    return std::unexpected(Error(std::move(set.error()), ErrorKind::kFatal));
  }
  const int port = v1::APIServerPort();
  if (port < 1 || port > 65535) {
    return std::unexpected(Error(fmt::format("api port {} must be between 1 and 65535", port)));
  }
  return port;
}

}  // namespace quellith::apiserver_app
