// Start-up, serving and shutdown of the API server.
#pragma once

#include "cmd/apiserver/app/options.h"

namespace quellith::apiserver_app {

// The heartbeat port of the API server (all interfaces).
inline constexpr int ApiserverHeartbeatPort = 10200;

// Runs the API server with parsed options and returns the process's exit
// status:
//   1    --config missing, the administrator password missing or refused,
//        the database cannot be opened, cleared or bootstrapped (see
//        OpenStore), the API port cannot be chosen or bound, serving fails,
//        or the heartbeat port cannot be bound;
//   255  the configuration file cannot be loaded or a table cannot be
//        created (fatal log; the process ends inside this call);
//   0    an interrupt or termination signal stopped it: serving stops, then
//        the database is closed.
int Run(const Options& options);

}  // namespace quellith::apiserver_app
