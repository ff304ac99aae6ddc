// The root command of share-quellith-networking.
#pragma once

#include "cmd/networking/app/run.h"

namespace quellith::networking_app {

// Parses the command line and runs the daemon (daemon::Main). Returns the
// exit status: 0 after --help or once the process is asked to stop, 1 for a
// command line the parser rejects (its message logged at error level) or a
// failed start (see Start, or a heartbeat that cannot listen). No exception
// leaves it. The program sets up its signal handling (daemon::RunProcess)
// before calling it.
int Main(int argc, char** argv, const Environment& environment = {});

}  // namespace quellith::networking_app
