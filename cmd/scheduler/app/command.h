// The root command of share-quellith-scheduler.
#pragma once

namespace quellith::scheduler_app {

// Parses the command line and runs the scheduler (daemon::Main). Returns
// the exit status: 0 after --help or once the process is asked to stop (a
// cycle under way ends first), 1 for a bad command line (the parser's
// message logged at error level) or a failed start (see Start, or a
// heartbeat that cannot listen on port 10202). The program sets up its
// signal handling (daemon::RunProcess) before calling it.
int Main(int argc, char** argv);

}  // namespace quellith::scheduler_app
