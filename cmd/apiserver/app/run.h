// Start-up, serving and shutdown of the API server.
#pragma once

#include "cmd/apiserver/app/options.h"

namespace quellith::apiserver_app {

// The heartbeat port of the API server (all interfaces).
inline constexpr int ApiserverHeartbeatPort = 10200;

// Runs the API server with parsed options and returns the process's exit
// status:
//   1    --config missing, the administrator password missing or refused,
//        the database state held by another server, the database cannot be
//        opened (an unknown driver or a port out of range included),
//        cleared or bootstrapped (see OpenStore), the API port cannot be
//        chosen or bound, serving fails, or the heartbeat port cannot be
//        bound; also an interrupt or termination signal before the API is
//        served: "Apiserver start failed, interrupted by a signal while
//        <step>." is logged and the process ends at once, even while a step
//        is blocked (on a database host that never answers, say);
//   255  the configuration file cannot be loaded, BRIMVALE_API_SERVER_PORT
//        is not a number, or a table cannot be created (fatal log; the
//        process ends inside this call);
//   0    an interrupt or termination signal stopped the serving server:
//        serving stops, then the database is closed.
int Run(const Options& options);

}  // namespace quellith::apiserver_app
