// The port every program uses to reach an API server.
#pragma once

#include <expected>
#include <string>

#include "util/result/result.h"

namespace quellith::v1 {

// The API server port: 18080 until SetAPIServerPort changes it.
int APIServerPort();

// Called once by the API server at start-up, before any request or client
// call. A non-zero port is taken as is (its range is not checked). With 0,
// BRIMVALE_API_SERVER_PORT, when set, is read as a decimal integer and
// taken; a value that is not one fails with "paser env
// BRIMVALE_API_SERVER_PORT error." and leaves the port unchanged (the API
// server's start-up ends with a fatal log on it). When the variable is unset
// the port keeps its value.
Outcome SetAPIServerPort(int port);

}  // namespace quellith::v1
