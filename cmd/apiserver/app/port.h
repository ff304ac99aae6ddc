// The choice of the API port.
#pragma once

#include <expected>
#include <string>

namespace quellith::apiserver_app {

// Sets the process-wide API port (v1::APIServerPort) by precedence: the
// configuration file's port when not 0, else the --port value when not 0,
// else the environment variable BRIMVALE_API_SERVER_PORT when set, else
// 18080 (v1::SetAPIServerPort; a variable that is not a decimal integer
// ends the process through the fatal log "paser env
// BRIMVALE_API_SERVER_PORT error."). Returns the port, or fails with "api
// port <n> must be between 1 and 65535" for a port no listener can take.
std::expected<int, std::string> ChooseApiPort(int config_port, int flag_port);

}  // namespace quellith::apiserver_app
