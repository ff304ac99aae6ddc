// The root command of share-quellith-agent.
#pragma once

#include "cmd/agent/app/run.h"

namespace quellith::agent_app {

// Parses the command line and runs the agent (daemon::Main). Returns the
// exit status: 0 after --help or once the process is asked to stop, 1 for a
// command line the parser rejects (its message logged at error level) or a
// failed start (see Start). No exception leaves it. The program sets up its
// signal handling (daemon::RunProcess) before calling it.
int Main(int argc, char** argv, const Environment& environment = {});

}  // namespace quellith::agent_app
