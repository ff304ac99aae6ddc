// The choice of the API port.
#pragma once

#include <expected>

#include "cmd/apiserver/app/start_error.h"

namespace quellith::apiserver_app {

// Sets the process-wide API port (v1::APIServerPort) by precedence: the
// configuration file's port when not 0, else the --port value when not 0,
// else the environment variable BRIMVALE_API_SERVER_PORT when set, else
// 18080 (v1::SetAPIServerPort). Returns the port, or fails with
//   status 255, "paser env BRIMVALE_API_SERVER_PORT error." when the
//               variable is not a decimal integer (a fatal log at start-up);
//   status 1,   "api port <n> must be between 1 and 65535" for a port no
//               listener can take.
Result<int> ChooseApiPort(int config_port, int flag_port);

}  // namespace quellith::apiserver_app
