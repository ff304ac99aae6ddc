// The ports every program uses to reach an API server and the node's model
// server.
#pragma once

#include <expected>
#include <string>

#include "util/result/result.h"

namespace quellith::v1 {

// The API server port every program and client uses unless told another.
inline constexpr int kDefaultAPIServerPort = 18080;

// The API server port: kDefaultAPIServerPort until SetAPIServerPort changes
// it.
int APIServerPort();

// Called once by the API server at start-up, before any request or client
// call. A non-zero port is taken as is (its range is not checked). With 0,
// BRIMVALE_API_SERVER_PORT, when set, is read as a decimal integer and
// taken; a value that is not one fails with "paser env
// BRIMVALE_API_SERVER_PORT error." and leaves the port unchanged (the API
// server's start-up ends with a fatal log on it). When the variable is unset
// the port keeps its value.
Outcome SetAPIServerPort(int port);

// The model server port: 8000 until SetModelServerPort changes it.
int ModelServerPort();

// Called once by the agent at start-up, before any cycle. A non-zero port is
// taken as is. With 0, BRIMVALE_MODEL_SERVER_PORT, when set, is read as a
// decimal integer and taken; a value that is not one fails with "paser env
// BRIMVALE_MODEL_SERVER_PORT error." and leaves the port unchanged. When the
// variable is unset the port keeps its value.
Outcome SetModelServerPort(int port);

}  // namespace quellith::v1
